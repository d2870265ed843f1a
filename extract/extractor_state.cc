#include "extract/extractor_state.h"

ExtractSettings extractSettings;
ExtractorState extractorState;
