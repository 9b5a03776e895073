// A key read through the host layer from a pipe put in place of standard
// input, with what the layer echoed: a person answering a question.
#ifndef SFX_TESTS_POSIX_FED_KEY_H
#define SFX_TESTS_POSIX_FED_KEY_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "dos/dos.h"
#include "dos/posix.h"

inline void ReadFedKey(char key, int* got, std::string* echo) {
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(write(keys[1], &key, 1), 1);
  close(keys[1]);
  const int savedStdin = dup(STDIN_FILENO);
  dup2(keys[0], STDIN_FILENO);
  close(keys[0]);
  dos::host::CaptureConsole(echo);
  *got = dos::ReadKeyWithEcho();
  dos::host::CaptureConsole(nullptr);
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
}

#endif
