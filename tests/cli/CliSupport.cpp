#include "CliSupport.h"

#include "DriverProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

namespace {

// Reads the tool's output to its end and waits for it to exit.
void finish(Child& child, int& exitCode, std::string& output)
{
    EXPECT_TRUE(child.readToEnd(Millis(120000))) << "zorva-book hung";
    const auto status = child.wait(Millis(10000));
    if (status && WIFEXITED(*status)) {
        exitCode = WEXITSTATUS(*status);
    }
    for (const std::string& line : child.lines()) {
        output += line + "\n";
    }
}

} // namespace

ToolRun runTool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv { ZORVA_BOOK_PATH };
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv);
    ToolRun run;
    finish(child, run.exitCode, run.output);
    return run;
}

ToolTranscript runToolFully(const std::vector<std::string>& args, const std::string& input)
{
    ScratchDir scratch("tool-errors");
    const std::string errors = (scratch.path() / "stderr").string();
    std::vector<std::string> argv { "/bin/sh", "-c", "errors=$1; shift; exec \"$@\" 2>\"$errors\"", "sh", errors,
        ZORVA_BOOK_PATH };
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, true);
    child.send(input);
    child.closeInput();
    ToolTranscript run;
    finish(child, run.exitCode, run.output);
    std::ifstream in(errors, std::ios::binary);
    run.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}
