/*
 * Storage for the shared run state; the sizes and switches start at zero.
 */
#include "archive/process_state.h"

dos::Segment WorkAreaSegment;
dos::Segment InputBufferSegment;
std::uint16_t InputBufferSize;
dos::Segment OutputBufferSegment;
std::uint16_t OutputBufferSize;

std::uint8_t AlwaysOverwrite;
std::uint8_t UseStoredPaths;
std::uint8_t NoContinuePrompt;
