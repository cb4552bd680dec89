// vellum-run PROGRAM [ARGUMENTS...]: runs a 32-bit program with the preload
// library in LD_PRELOAD, after checking that its loader can take the library.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "products/run-linux/elf_kind.h"
#include "products/run-linux/exit_codes.h"
#include "products/run-linux/library_path.h"
#include "products/run-linux/messages.h"
#include "products/run-linux/program_search.h"
#include "products/run-linux/usage.h"

namespace vellum_run {
namespace {

// As the kernel, which follows a script's interpreter through this many scripts.
constexpr int SCRIPT_DEPTH_LIMIT = 4;

bool is_help(const std::string& argument) { return argument == "--help" || argument == "-h"; }

std::string describe(const FileInfo& info) {
    switch (info.kind) {
        case FileKind::program_i386:
            return "a 32-bit program";
        case FileKind::no_interpreter:
        case FileKind::library_i386:
            return "an i386 file without a dynamic loader (a statically linked program or a shared library), "
                   "which no preload library can reach";
        case FileKind::elf_64:
            return "a 64-bit program: a 64-bit program cannot load the i386 library " +
                   std::string(PRELOAD_LIBRARY) + "; run a 32-bit (i386) build of it";
        case FileKind::elf_other:
            return "an ELF file for another machine, not an i386 program";
        case FileKind::script:
            return "a script run by " + info.interpreter + ", not a 32-bit program itself";
        case FileKind::other:
            return "neither an ELF program nor a script";
        case FileKind::unreadable:
            break;
    }
    return "unreadable";
}

[[noreturn]] void run(const std::string& path, std::vector<char*> arguments, const std::string& library) {
    const char* existing = std::getenv("LD_PRELOAD");
    const std::string preload = existing != nullptr && *existing != '\0' ? library + ":" + existing : library;
    if (setenv("LD_PRELOAD", preload.c_str(), 1) != 0) {
        report_error("cannot set LD_PRELOAD", errno);
        std::exit(EXIT_START_FAILED);
    }
    arguments.push_back(nullptr);
    execv(path.c_str(), arguments.data());
    const int error = errno;
    if (error == ENOEXEC || error == EACCES) {
        report_error(path + ": the system cannot run it", error);
        std::exit(EXIT_NOT_32BIT_PROGRAM);
    }
    report_error(path + ": could not be started", error);
    std::exit(EXIT_START_FAILED);
}

// The library must be one the program's loader can take, named in a form
// that LD_PRELOAD can carry (its entries are split at spaces and colons).
int check_library(const std::string& library, const std::string& searched) {
    if (library.empty()) {
        report(std::string("library not found: ") + PRELOAD_LIBRARY + " (looked in " + searched + ")");
        return EXIT_LIBRARY_UNUSABLE;
    }
    const FileInfo info = inspect_file(library);
    if (info.kind != FileKind::library_i386 && info.kind != FileKind::program_i386) {
        report("library " + library + " is not an i386 shared library");
        return EXIT_LIBRARY_UNUSABLE;
    }
    if (library.find_first_of(" :") != std::string::npos) {
        report("library " + library +
               ": LD_PRELOAD cannot name a path with a space or a colon; "
               "install VellumNew in a folder whose path has neither");
        return EXIT_LIBRARY_UNUSABLE;
    }
    return 0;
}

bool names_a_program(const std::string& argument) {
    return !argument.empty() && argument[0] != '-' && argument.find_first_of("= \t") == std::string::npos;
}

// A script runs when its interpreter, followed through scripts and through
// "#!/usr/bin/env NAME" to NAME, is a 32-bit program.
int run_script(const std::string& script, const FileInfo& info, const std::vector<char*>& command,
               const std::string& library) {
    const std::vector<char*> rest(command.begin() + 1, command.end());
    FileInfo step = info;
    for (int depth = 0; depth < SCRIPT_DEPTH_LIMIT && step.kind == FileKind::script; ++depth) {
        if (step.interpreter.empty()) {
            report(script + ": a script that names no interpreter after \"#!\"");
            return EXIT_SCRIPT_UNUSABLE;
        }
        const std::string interpreter = step.interpreter;
        const std::string argument = step.argument;
        step = inspect_file(interpreter);
        if (step.kind == FileKind::unreadable) {
            report_error(script + ": its interpreter " + interpreter + " cannot be run", step.error);
            return EXIT_SCRIPT_UNUSABLE;
        }
        const bool through_env = depth == 0 && interpreter.size() >= 4 &&
                                 interpreter.compare(interpreter.size() - 4, 4, "/env") == 0;
        if (step.kind != FileKind::program_i386 && through_env && names_a_program(argument)) {
            // env would only pass the script on to NAME: run NAME, as env would.
            const SearchResult target = find_program(argument);
            if (target.path.empty()) {
                report(script + ": its interpreter " + argument + " (through " + interpreter +
                       ") is not found");
                return EXIT_SCRIPT_UNUSABLE;
            }
            const FileInfo target_info = inspect_file(target.path);
            if (target_info.kind != FileKind::program_i386) {
                report(script + ": its interpreter " + target.path + " is " + describe(target_info));
                return EXIT_SCRIPT_UNUSABLE;
            }
            std::vector<char*> env_command{const_cast<char*>(argument.c_str()),
                                           const_cast<char*>(script.c_str())};
            env_command.insert(env_command.end(), rest.begin(), rest.end());
            run(target.path, env_command, library);
        }
        if (step.kind != FileKind::program_i386 && step.kind != FileKind::script) {
            report(script + ": its interpreter " + interpreter + " is " + describe(step));
            return EXIT_SCRIPT_UNUSABLE;
        }
    }
    if (step.kind != FileKind::program_i386) {
        report(script + ": its interpreters are scripts nested too deep");
        return EXIT_SCRIPT_UNUSABLE;
    }
    run(script, command, library);
}

int launch(char** arguments) {
    std::vector<char*> command;
    for (char** argument = arguments; *argument != nullptr; ++argument) {
        command.push_back(*argument);
    }
    const std::string name = command[0];
    const SearchResult found = find_program(name);
    if (found.path.empty()) {
        if (found.error == ENOENT || found.error == ENOTDIR) {
            report(name + ": program not found" +
                   (name.find('/') == std::string::npos ? " (searched PATH)" : ""));
            return EXIT_PROGRAM_NOT_FOUND;
        }
        report_error(name + ": cannot be run", found.error);
        return EXIT_NOT_32BIT_PROGRAM;
    }
    std::string searched;
    const std::string library = find_preload_library(searched);
    if (const int refused = check_library(library, searched); refused != 0) {
        return refused;
    }
    const FileInfo info = inspect_file(found.path);
    switch (info.kind) {
        case FileKind::program_i386:
            run(found.path, command, library);
        case FileKind::script:
            return run_script(found.path, info, command, library);
        case FileKind::unreadable:
            report_error(found.path + ": cannot be read", info.error);
            return EXIT_NOT_32BIT_PROGRAM;
        default:
            report(found.path + " is " + describe(info));
            return EXIT_NOT_32BIT_PROGRAM;
    }
}

}  // namespace
}  // namespace vellum_run

int main(int argc, char** argv) {
    using namespace vellum_run;
    if (argc < 2) {
        print_error(usage_text());
        return EXIT_USAGE;
    }
    if (is_help(argv[1])) {
        print(usage_text());
        return 0;
    }
    return launch(argv + 1);
}
