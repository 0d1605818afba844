/*
 * Builds one lock holder report per case and checks the sentence lockHolderText makes of it: its
 * opening words, the part about the host, and that no ASCII control byte comes through raw.
 */
#include "LockHolderText.h"

#include <gtest/gtest.h>

TEST(LockHolderText, NamesTheHolderAndShowsEveryByteOfAPlantedHostEscaped)
{
    struct Case {
        const char* name;
        std::string host;
        bool runningHere;
        std::string expectedPart;
    };
    // The third host is two literals because a \x escape takes in every hex digit after it, and b
    // is one.
    const Case cases[] = {
        { "a host name as a machine has it", "estacao-2", false, ", no computador estacao-2 (processo 4242) desde " },
        { "terminal controls", "pc\x1b[2J\r\nX", false, ", no computador pc\\x1B[2J\\x0D\\x0AX (processo 4242)" },
        { "bytes past ASCII, a direction mark among them",
            "a\xe2\x80\xae"
            "b\x7f",
            false, ", no computador a\\xE2\\x80\\xAEb\\x7F (processo 4242)" },
        { "a holder running here names no host", "\x1b", true, ", em execução neste computador (processo 4242)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockHolderReport holder;
        holder.known = true;
        holder.runningHere = c.runningHere;
        holder.host = c.host;
        holder.pid = 4242;
        // No expectedPart goes past "desde ", so the wording of this time is not compared.
        holder.since = 0;
        const std::string text = lockHolderText(holder);
        EXPECT_EQ(text.rfind("outra cópia do programa", 0), 0U) << text;
        EXPECT_NE(text.find(c.expectedPart), std::string::npos) << text;
        for (const char ch : text) {
            // Without the cast, where char is signed, the UTF-8 bytes of "cópia" would be negative
            // and count as below 0x20. As such bytes belong in the sentence, only expectedPart
            // shows that the host's own were escaped.
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << text;
        }
    }
}
