#include "converters/ConverterBase.hh"
