// What create and attach run, once their command lines are read.
#ifndef SFXSTUB_TOOLS_RUN_COMMANDS_H_
#define SFXSTUB_TOOLS_RUN_COMMANDS_H_

#include <string>

#include "builder/command_line.h"

namespace sfxbuild {

// Each writes OUT or says why not; the builder's exit status.
int RunCreate(cli::CreateRequest& request);
int RunAttach(const cli::AttachRequest& request);

// The OUT of create or attach once known, for the last-resort message: a
// failure that ends the command early has written none.
std::string& OutBeingWritten();

}  // namespace sfxbuild

#endif  // SFXSTUB_TOOLS_RUN_COMMANDS_H_
