/*
 * Defines the extractor's process-wide records, set up from their member initialisers.
 */
#include "extract/extractor_state.h"

ExtractSettings extractSettings;
ExtractorState::ExtractorState() = default;

ExtractorState extractorState;
