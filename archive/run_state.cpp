/*
 * Gives the run's shared state its storage; switches and buffer sizes are zero until set.
 */
#include "archive/run_state.h"

std::uint8_t AlwaysOverwrite;
std::uint8_t UseStoredPaths;
std::uint8_t NoContinuePrompt;

dos::Segment WorkAreaSegment;
dos::Segment InputBufferSegment;
std::uint16_t InputBufferSize;
dos::Segment OutputBufferSegment;
std::uint16_t OutputBufferSize;

dos::Handle ArchiveHandle;
dos::Handle TrailerHandle;
dos::Handle OutputHandle;

// A 79-byte path puts its NUL at index 79, the last.
char StoredPath[kStoredPathSize];
