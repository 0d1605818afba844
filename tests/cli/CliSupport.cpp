#include "CliSupport.h"

#include "DriverProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

ToolRun runTool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv { ZORVA_BOOK_PATH };
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv);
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
