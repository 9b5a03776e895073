// The expansion pump: member data from the archive, through the member's
// decoder, into the output file, with the CRC check and the progress bar.
#ifndef SFX_EXTRACT_PUMP_H
#define SFX_EXTRACT_PUMP_H

#include <cstdint>

#include "dos/dos.h"
#include "archive/decoder_contract.h"

// Expands the member whose header was read last from ArchiveHandle into
// OutputHandle (archive/run_state.h).  1 when the member was expanded, its
// CRC matched and every byte was written.
std::uint8_t ExpandMember();

// Expands the current member with the given decoder, or copies it when the
// decoder is nullptr.  ExpandMember picks the decoder by the member's method;
// tests hand it decoders of their own to watch the pump's side of the call
// contract.
std::uint8_t ExpandMemberWith(const DecoderEntries* decoder);

#endif
