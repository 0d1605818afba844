#include "CliSupport.h"

#include "DriverProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

ToolRun runToEnd(const std::vector<std::string>& argv, const std::optional<std::string>& input)
{
    Child child(argv, input.has_value());
    if (input) {
        child.send(*input);
        child.closeInput();
    }
    ToolRun run;
    EXPECT_TRUE(child.readToEnd(Millis(120000))) << "zorva-book hung";
    const auto status = child.wait(Millis(10000));
    if (status && WIFEXITED(*status)) {
        run.exitCode = WEXITSTATUS(*status);
    }
    for (const std::string& line : child.lines()) {
        run.output += line + "\n";
    }
    return run;
}

} // namespace

ToolRun runTool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv { ZORVA_BOOK_PATH };
    argv.insert(argv.end(), args.begin(), args.end());
    return runToEnd(argv, std::nullopt);
}

ToolRun runToolSaying(const std::vector<std::string>& args, const std::optional<std::string>& input)
{
    std::vector<std::string> argv { "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ZORVA_BOOK_PATH };
    argv.insert(argv.end(), args.begin(), args.end());
    return runToEnd(argv, input);
}
