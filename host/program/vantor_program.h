#pragma once

namespace vantor::host {

// The host program over the Linux stand-ins: composes the entry and runs it
// on the command line; returns the process exit code. Nothing it builds is
// torn down, so the caller ends the process without running destructors.
// `argv` must outlive the call. Once per process.
int RunVantorProgram(int argc, char** argv);

// "--version" alone on the command line: prints the build's version text
// (build::versionText) and gives true, before anything runs or is read; the
// caller then ends. False for any other command line.
bool AnswerVersionQuestion(int argc, char** argv);

}  // namespace vantor::host
