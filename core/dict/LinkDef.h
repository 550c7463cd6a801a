// Classes of the event model that ROOT can store, read and hand to Python.
#ifdef __CLING__

#pragma link off all globals;
#pragma link off all classes;
#pragma link off all functions;
#pragma link C++ nestedclasses;

#pragma link C++ namespace VORN;
#pragma link C++ class VORN::ThreeVector+;
#pragma link C++ class VORN::TOFSpacePoint+;
#pragma link C++ class VORN::TOFEventSpacePoint+;
#pragma link C++ class VORN::TOFEvent+;
#pragma link C++ class VORN::SciFiTrackPoint+;
#pragma link C++ class VORN::SciFiTrack+;
#pragma link C++ class VORN::SciFiPRTrack+;
#pragma link C++ class VORN::SciFiEvent+;
#pragma link C++ class VORN::ReconCutDataBase+;
#pragma link C++ class VORN::ReconEvent+;
#pragma link C++ class VORN::DAQData+;
#pragma link C++ class VORN::Spill+;
#pragma link C++ class VORN::Data+;
#pragma link C++ class VORN::JobHeaderData+;
#pragma link C++ class VORN::JobFooterData+;
#pragma link C++ class VORN::RunHeaderData+;
#pragma link C++ class VORN::RunFooterData+;
#pragma link C++ class VORN::ImageData+;

#pragma link C++ class std::vector<VORN::ThreeVector>+;
#pragma link C++ class std::vector<VORN::TOFSpacePoint>+;
#pragma link C++ class std::vector<VORN::SciFiTrackPoint>+;
#pragma link C++ class std::vector<VORN::SciFiTrack>+;
#pragma link C++ class std::vector<VORN::SciFiPRTrack>+;
#pragma link C++ class std::vector<VORN::ReconCutDataBase*>+;
#pragma link C++ class std::vector<VORN::ReconEvent*>+;
#pragma link C++ class std::map<std::string, std::vector<std::string>>+;

#pragma link C++ namespace VORN::Exceptions;
#pragma link C++ class VORN::Exceptions::Exception;
#pragma link C++ function VORN::DataToJsonText;
#pragma link C++ function VORN::DataFromJsonText;
#pragma link C++ function VORN::SpillTextWithResults;
#pragma link C++ function VORN::RemoveCutRecords;
#pragma link C++ function VORN::CountEventsWithCutRecords;
// The logger, so that Python can choose its level after the library is loaded.
#pragma link C++ class VORN::Squeak;

#endif
