"""The Python face of the module: names, documentation, construction, arguments, errors.

Behaviours covered:
- the module's, the type's, the methods' and the can_convert member's documentation
  texts, exactly; the type's short and full names; the module holds only the type;
- construction ignores its arguments; a second __init__ keeps the object's map and
  can_convert;
- can_convert is True, assignable and deletable; once deleted, reading it raises
  AttributeError and the object can still be destroyed;
- argument errors of birth and process are the parser's TypeError; birth accepts the
  keyword datacards, and UTF-8 bytes as it accepts str; bytes that are not UTF-8, and
  text with a zero character, are refused with ValueError; death ignores its arguments;
- an object made by __new__ alone raises ValueError "self was not initialised properly"
  from birth, process and death, can be destroyed, and works once initialised;
- a Python subclass works; each of its objects owns a map of its own (two objects born
  with different datacards judge the same spill differently); a subclass whose
  __init__ skips the base's has no map;
- birth with an empty recon_cuts object logs one warning per missing section, in
  registry order, and the sets take their defaults;
- birth with bad datacards, as str or bytes, raises ValueError with the parser's or
  the lookup's text, and the object can be born again afterwards;
- a refused second birth leaves the cut sets of the first in place; after a refused
  first birth that built no cut set, every physics spill records why it was not judged.
"""

import json

import pytest


@pytest.mark.parametrize("read, expected", [
    (lambda mod: mod.__doc__, "Please import the class directly from the VORN module."),
    (lambda mod: mod.MapCppReconCuts.__doc__,
     "MapCppReconCuts is the mapper for the VORN Cuts class.\n"),
    (lambda mod: mod.MapCppReconCuts.birth.__doc__,
     "Checks if the right configuration is passed to the processor.\n"),
    (lambda mod: mod.MapCppReconCuts.process.__doc__,
     "Set up event(s) with some cut_event data and\n"
     "check if mapper sets the correct cut values.\n"),
    (lambda mod: mod.MapCppReconCuts.death.__doc__, "Does nothing.\n"),
    (lambda mod: mod.MapCppReconCuts.can_convert.__doc__,
     "Returns true if the module can do conversions, else false (or non-existent)"),
], ids=["module", "type", "birth", "process", "death", "can_convert"])
def test_documentation_texts(read, expected, module):
    assert read(module) == expected


def test_names(module, mapper_type):
    assert mapper_type.__name__ == "MapCppReconCuts"
    assert mapper_type.__module__ == "_MapCppReconCuts"
    assert repr(mapper_type) == "<class '_MapCppReconCuts.MapCppReconCuts'>"
    assert module.__name__ == "_MapCppReconCuts"
    assert [name for name in vars(module) if not name.startswith("__")] == [
        "MapCppReconCuts"]


def test_construction_ignores_arguments(mapper_type):
    obj = mapper_type(1, 2, x=3)
    assert obj.can_convert is True
    obj.birth(json.dumps({"recon_cuts": {}}))


def test_second_init_keeps_map_and_can_convert(mapper, spill, as_doc):
    before = as_doc(mapper.process(spill))
    mapper.can_convert = False
    mapper.__init__()
    assert mapper.can_convert is False
    # An unborn map would give empty cut lists.
    assert as_doc(mapper.process(spill)) == before


def test_can_convert_can_be_deleted(mapper_type):
    obj = mapper_type()
    del obj.can_convert
    with pytest.raises(AttributeError):
        obj.can_convert
    obj.__init__()
    assert obj.can_convert is True
    del obj.can_convert
    del obj


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    ((1,), {}),
    ((bytearray(b'{"recon_cuts": {}}'),), {}),
    ((memoryview(b'{"recon_cuts": {}}'),), {}),
    (('{"recon_cuts": {}}', "extra"), {}),
    ((), {"cards": '{"recon_cuts": {}}'}),
], ids=["no argument", "int", "bytearray", "memoryview", "two arguments", "unknown keyword"])
def test_birth_argument_errors(args, kwargs, mapper_type):
    with pytest.raises(TypeError):
        mapper_type().birth(*args, **kwargs)


@pytest.mark.parametrize("as_given", [
    lambda text: text.encode(),
    lambda text: text.encode().decode(),
    lambda text: type("BytesSubclass", (bytes,), {})(text.encode()),
], ids=["bytes", "str", "bytes subclass"])
def test_birth_takes_utf8_bytes_as_it_takes_str(as_given, mapper_type, datacards, spill,
                                                 as_doc):
    # A name that is not ASCII, so that the text is read as UTF-8, not byte by byte.
    datacards["recon_cuts"]["Misc_cuts"]["good_particle"].append("T\u00d6F\u2713")
    text = json.dumps(datacards, ensure_ascii=False)
    from_str, given = mapper_type(), mapper_type()
    from_str.birth(text)
    assert given.birth(as_given(text)) is None
    assert as_doc(given.process(spill)) == as_doc(from_str.process(spill))


@pytest.mark.parametrize("text, error, message", [
    (b'{"recon_cuts": {"TOF_cuts": {"caf\xe9": 1}}}', ValueError,
     "^datacards are not valid UTF-8: 'utf-8' codec can't decode byte 0xe9 in position 33: "
     "invalid continuation byte$"),
    (b'{"recon_cuts": {}}\x00', ValueError, "^embedded null byte$"),
    ('{"recon_cuts": {}}\x00', ValueError, "^embedded null character$"),
    ('{"recon_cuts": {"\ud800": {}}}', UnicodeEncodeError, "surrogates not allowed"),
], ids=["bytes not UTF-8", "bytes with a zero byte", "str with a zero character",
        "str with a lone surrogate"])
def test_birth_refuses_text_that_is_not_utf8(text, error, message, mapper, spill, as_doc):
    before = as_doc(mapper.process(spill))
    with pytest.raises(error, match=message) as raised:
        mapper.birth(text)
    if isinstance(text, bytes) and b"\x00" not in text:
        assert isinstance(raised.value.__cause__, UnicodeDecodeError)
    # Refused before the mapper saw it: the sets of the last birth stay.
    assert as_doc(mapper.process(spill)) == before


def test_birth_by_keyword_is_birth_by_position(mapper_type, full_datacards, spill, as_doc):
    by_keyword, by_position = mapper_type(), mapper_type()
    assert by_keyword.birth(datacards=full_datacards) is None
    by_position.birth(full_datacards)
    assert as_doc(by_keyword.process(spill)) == as_doc(by_position.process(spill))


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    ((5, 6), {}),
    ((), {"spill": 5}),
], ids=["no argument", "two arguments", "unknown keyword"])
def test_process_argument_errors(args, kwargs, mapper):
    with pytest.raises(TypeError):
        mapper.process(*args, **kwargs)


def test_death_ignores_arguments(mapper, spill, as_doc):
    before = as_doc(mapper.process(spill))
    assert mapper.death() is None
    assert mapper.death(1, 2, x=3) is None
    # The cut sets stay until the object goes.
    assert as_doc(mapper.process(spill)) == before


@pytest.mark.parametrize("call", [
    lambda obj: obj.birth('{"recon_cuts": {}}'),
    lambda obj: obj.process({}),
    lambda obj: obj.death(),
], ids=["birth", "process", "death"])
def test_uninitialised_object_refuses_every_method(call, mapper_type):
    obj = mapper_type.__new__(mapper_type)
    with pytest.raises(ValueError, match=r"^self was not initialised properly$"):
        call(obj)
    with pytest.raises(AttributeError):
        obj.can_convert
    del obj


def test_uninitialised_object_works_once_initialised(mapper_type, full_datacards, spill,
                                                      recorded_errors):
    obj = mapper_type.__new__(mapper_type)
    obj.__init__()
    obj.birth(full_datacards)
    assert recorded_errors(obj.process(spill)) == []


def test_subclass_objects_own_their_maps(mapper_type, datacards, spill, as_doc):
    class Subclass(mapper_type):
        pass

    strict, loose = Subclass(), Subclass()
    strict.birth(json.dumps(datacards))
    datacards["recon_cuts"]["TOF_cuts"] = {"dt_min": -100.0, "dt_max": 100.0}
    datacards["recon_cuts"]["Misc_cuts"]["good_particle"] = ["TOFDT"]
    loose.birth(json.dumps(datacards))

    # Event 2 passes "TOFDT" under both windows but has no tracks.
    strict_good = [event["cuts"][-1]["passed"]
                   for event in as_doc(strict.process(spill))["recon_events"]]
    loose_good = [event["cuts"][-1]["passed"]
                  for event in as_doc(loose.process(spill))["recon_events"]]
    assert strict_good == [True, False, False]
    assert loose_good == [True, False, True]
    del strict
    assert [event["cuts"][-1]["passed"]
            for event in as_doc(loose.process(spill))["recon_events"]] == loose_good


def test_subclass_that_skips_base_init_has_no_map(mapper_type):
    class NoBaseInit(mapper_type):
        def __init__(self):
            pass

    obj = NoBaseInit()
    with pytest.raises(ValueError, match=r"^self was not initialised properly$"):
        obj.process({})
    del obj


def test_default_datacards_warn_and_take_defaults(mapper_type, spill, as_doc, capfd):
    obj = mapper_type()
    obj.birth('{"recon_cuts": {}}')
    assert capfd.readouterr().err.splitlines() == [
        "MapCppReconCuts::_birth Error finding TOF_cuts",
        "MapCppReconCuts::_birth Error finding Tracker_cuts",
        "MapCppReconCuts::_birth Error finding Misc_cuts",
    ]
    cuts = {cut["name"]: cut for cut in as_doc(obj.process(spill))["recon_events"][0]["cuts"]}
    assert cuts["TOFDT"]["description"] == "TOFDT>=-3.40282e+38 && TOFDT <=3.40282e+38"
    assert cuts["Track_p_value"]["description"] == "track_p_value>0.02"


@pytest.mark.parametrize("bad_datacards, fragments", [
    ("{", ["Failed to parse JSON", "Line 1, Column 2"]),
    ('{"recon_cuts": {}} trailing', ["Failed to parse JSON", "Line 1, Column 20"]),
    ("{}", ["recon_cuts", "not found"]),
    ('{"recon_cuts": []}', ["recon_cuts", "object"]),
    ('{"recon_cuts": {"Misc_cuts": {}}}', ["good_particle", "not found"]),
    ('{"recon_cuts": {"TOF_cuts": {"dt_min": "wide"}}}', ["float"]),
    ('{"recon_cuts": {"Misc_cuts": {"good_particle": [{}]}}}', ["string"]),
], ids=["unclosed", "trailing text", "no recon_cuts", "recon_cuts not an object",
        "Misc_cuts without good_particle", "dt_min as text", "good_particle entry object"])
@pytest.mark.parametrize("encode", [False, True], ids=["str", "bytes"])
def test_bad_datacards_raise_value_error(bad_datacards, fragments, encode, mapper_type,
                                         full_datacards, spill, recorded_errors):
    obj = mapper_type()
    with pytest.raises(ValueError) as raised:
        obj.birth(bad_datacards.encode() if encode else bad_datacards)
    for fragment in fragments:
        assert fragment in str(raised.value)
    obj.birth(full_datacards)
    assert recorded_errors(obj.process(spill)) == []


@pytest.mark.parametrize("bad_datacards", [
    "{",
    "{}",
    '{"recon_cuts": {"TOF_cuts": {"dt_min": "wide"}}}',
    '{"recon_cuts": {"TOF_cuts": {"dt_max": 20.0}, "Misc_cuts": {}}}',
], ids=["unclosed", "no recon_cuts", "dt_min as text", "Misc_cuts without good_particle"])
def test_refused_second_birth_keeps_the_cut_sets_of_the_first(bad_datacards, mapper, spill,
                                                              as_doc, recorded_errors):
    before = as_doc(mapper.process(spill))
    with pytest.raises(ValueError):
        mapper.birth(bad_datacards)
    after = mapper.process(spill)
    assert recorded_errors(after) == []
    assert as_doc(after) == before


@pytest.mark.parametrize("bad_datacards, reason", [
    ("{", "JsonWrapper::StringToJson: Failed to parse JSON: Line 1, Column 2"),
    ("{}", "JsonWrapper::GetProperty: Property 'recon_cuts' not found"),
], ids=["unclosed", "no recon_cuts"])
def test_refused_first_birth_makes_process_record_why(bad_datacards, reason, mapper_type,
                                                      full_datacards, spill,
                                                      recorded_errors):
    obj = mapper_type()
    with pytest.raises(ValueError):
        obj.birth(bad_datacards)
    [error] = recorded_errors(obj.process(spill))
    assert error.startswith("MapCppReconCuts::_process: No cut set to run: the last birth "
                            "was refused: " + reason)
    obj.birth(full_datacards)
    assert recorded_errors(obj.process(spill)) == []


@pytest.mark.parametrize("subclass", [False, True], ids=["type", "subclass"])
def test_cycle_through_can_convert_is_collected(mapper_type, subclass):
    import gc
    import weakref

    # The type itself takes no weak references; a subclass does, and shares the
    # type's collector support.
    cls = type("Sub", (mapper_type,), {}) if subclass else mapper_type
    obj = cls()
    obj.can_convert = obj
    watch = weakref.ref(obj) if subclass else None
    del obj
    assert gc.collect() >= 1
    if watch is not None:
        assert watch() is None
