// kestrix: the library's main jobs from a shell. Each command drives the library through
// its exports exactly as a host does, so every run is also an end-to-end check of it.
//
// Exit status: 0 success, 1 the work failed, 2 the command line was not understood.
#include <cstdio>
#include <exception>
#include <functional>

#include "CLI/CLI.hpp"
#include "avi_command.h"
#include "codecs_command.h"
#include "command_error.h"
#include "demo_command.h"
#include "gif_command.h"
#include "kestrix/media/error.h"
#include "kestrix/media/output_file.h"
#include "standard_output.h"

namespace {

constexpr char kCommandsFooter[] = "Run 'kestrix COMMAND --help' for the options of one command.";

// A footer about sub-commands belongs only on the pages of commands that have some. CLI11
// copies a parent's footer into each command made after it, so the footers are given once
// every command exists.
void AddCommandFooters(CLI::App& app) {
  app.footer(kCommandsFooter);
  for (CLI::App* command : app.get_subcommands({}))
    if (!command->get_subcommands({}).empty() && command->get_footer().empty())
      command->footer("Run 'kestrix " + command->get_name() + " COMMAND --help' for the options of one command.");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kxcli;
  CLI::App app("kestrix: animated GIFs, AVI metadata and codec lists with the Kestrix library", "kestrix");
  // Which of the library's two builds this command belongs to: the command and the
  // library come from one tree and ship together, so they share one version.
#ifdef _WIN32
  const char* build = "Windows build, Kestrix.dll";
#else
  const char* build = "native build, libkestrix.so";
#endif
  app.set_version_flag("--version", std::string("kestrix ") + KESTRIX_VERSION + " (Kestrix library " +
                                        KESTRIX_VERSION + ", " + build + ")");
  app.require_subcommand(1);
  kestrix::media::PrepareOutputFiles();

  std::function<void()> action;
  AddGifCommand(app, action);
  AddAviCommand(app, action);
  AddCodecsCommand(app, action);
  AddDemoCommand(app, action);
  AddCommandFooters(app);

  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      // --help and --version arrive here too, with exit code 0.
      const int code = app.exit(e);
      if (code != 0) return kExitUsage;
      FinishStandardOutput();
      return kExitOk;
    }
    if (action) action();
    FinishStandardOutput();
    return kExitOk;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "kestrix: %s\nRun with --help for more information.\n", e.what());
    return kExitUsage;
  } catch (const kestrix::media::Error& e) {
    // The engines' errors: a bad value is a usage error, everything else failed work.
    std::fprintf(stderr, "kestrix: %s\n", e.what());
    return e.kind() == kestrix::media::ErrorKind::kArgument ? kExitUsage : kExitWorkFailed;
  } catch (const WorkError& e) {
    std::fprintf(stderr, "kestrix: %s\n", e.what());
    return kExitWorkFailed;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kestrix: out of memory\n");
    return kExitWorkFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrix: %s\n", e.what());
    return kExitWorkFailed;
  }
}
