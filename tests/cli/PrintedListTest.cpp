// export --format html, printed by a real browser: Debian's headless
// Chromium prints the page to PDF, and the text of that PDF (pdftotext)
// holds every entry, in book order, each whole in one column of one page, with the
// directory, the date and the page number in every page's footer. The page
// is self-contained and its names HTML-escaped.

#include "BookChecker.h"
#include "BookFixture.h"
#include "CliSupport.h"
#include "DriverProcess.h"
#include "SkipForWantOf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

bool installed(const std::string& program)
{
    return shell("command -v " + program + " >/dev/null 2>&1") == 0;
}

// What a program printed on its standard output, to its end.
std::string outputOf(const std::vector<std::string>& argv)
{
    Child child(argv);
    EXPECT_TRUE(child.readToEnd(Millis(60000))) << argv[0] << " hung";
    EXPECT_EQ(describeStatus(child.wait(Millis(10000))), "ok") << argv[0];
    std::string out;
    for (const std::string& line : child.lines()) {
        out += line + "\n";
    }
    return out;
}

// Every run of blanks and line breaks as one blank: the browser wraps a long
// name where the page makes it.
std::string oneLine(const std::string& text)
{
    return std::regex_replace(text, std::regex("[\\s\\f]+"), " ");
}

std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%d/%m/%Y", &local);
    return date;
}

// A book of several pages: accents, what HTML must escape, a control
// character, long names of many words, one letter of many entries.
struct PrintedBook {
    std::vector<FixtureRecord> records; // in the book's order
    std::vector<std::string> shown; // each entry as the PDF's text has it: name, blank, phone
};

PrintedBook printedBook()
{
    PrintedBook book;
    auto add = [&](const std::string& nome, const std::string& fone, const std::string& shown) {
        book.records.push_back({ nome, fone });
        book.shown.push_back(shown);
    };
    add("1\xAA Igreja Batista", "3333-0001", "1ª Igreja Batista 3333-0001");
    add("Ana \"Aninha\" Souza", "(11) 5555-1234", "Ana \"Aninha\" Souza (11) 5555-1234");
    add("\xC2ngela & Cia <Ltda>", "0800 123", "Ângela & Cia <Ltda> 0800 123");
    // Names of one line and of four or five (more than the two lines a
    // paragraph keeps on each side of a break), so that page and column
    // breaks fall where one would split an entry.
    const std::string surnames = " de Oliveira Santos Pereira Lima Costa Rocha Alves Ribeiro Carvalho Gomes Martins"
                                 " Araujo Barbosa Cardoso Teixeira Correia";
    for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(1000 + i);
        const std::string name = "Bruno " + n + (i % 3 == 0 ? "" : surnames);
        add(name, "(21) 9" + n, name + " (21) 9" + n);
    }
    std::string longName = "Carla";
    for (int i = 0; i < 24; ++i) {
        longName += " Sobrenome";
    }
    add(longName, "7", longName + " 7");
    add("Jo\xE3o da Concei\xE7\xE3o", "", "João da Conceição");
    add("Mal\x1B[31mvado", "9", "Mal\\x1B[31mvado 9");
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(2000 + i);
        add("Ot\xE1vio " + n, "(31) 8" + n, "Otávio " + n + " (31) 8" + n);
    }
    add("Z\xE9 Ningu\xE9m", "12", "Zé Ninguém 12");
    return book;
}

TEST(PrintedList, ChromiumPrintsEveryEntryInBookOrderNoneSplit)
{
    for (const char* program : { "chromium", "pdftotext", "pdfinfo" }) {
        if (!installed(program)) {
            SKIP_FOR_WANT_OF(std::string(program) + " is not installed (packages chromium and poppler-utils)");
        }
    }
    BookFixture book;
    const PrintedBook printed = printedBook();
    std::vector<std::int32_t> index(printed.records.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
        index[i] = static_cast<std::int32_t>(i);
    }
    book.write(printed.records, index);
    ASSERT_TRUE(checkBook(book.dir()).sound()) << "the fixture is not in the book's order";

    ScratchDir work("printed-list");
    const fs::path page = work.path() / "lista.html";
    const ToolTranscript run
        = runToolFully({ "export", book.dir().string(), "--format", "html", "--output", page.string() });
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const std::string html = readFile(page);
    for (const char* outside : { "<script", "src=", "href=", "url(", "@import", "<link" }) {
        EXPECT_EQ(html.find(outside), std::string::npos) << "the page reaches outside itself: " << outside;
    }
    EXPECT_NE(html.find("\xC3\x82ngela &amp; Cia &lt;Ltda&gt;"), std::string::npos);
    EXPECT_NE(html.find("Ana &quot;Aninha&quot; Souza"), std::string::npos);
    EXPECT_EQ(html.find('\x1B'), std::string::npos) << "a control character reached the page";

    // The browser, its profile and its home in the test's own directory.
    const fs::path pdf = work.path() / "lista.pdf";
    fs::create_directory(work.path() / "home");
    std::vector<std::string> chromium = { "env", "HOME=" + (work.path() / "home").string(), "chromium", "--headless",
        "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--user-data-dir=" + (work.path() / "profile").string(), "--no-pdf-header-footer",
        "--print-to-pdf=" + pdf.string(), "file://" + page.string() };
    if (geteuid() == 0) {
        chromium.insert(chromium.begin() + 3, "--no-sandbox");
    }
    outputOf(chromium);
    ASSERT_TRUE(fs::exists(pdf)) << "chromium printed nothing";

    const std::string info = outputOf({ "pdfinfo", pdf.string() });
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
    std::smatch pagesFound;
    ASSERT_TRUE(std::regex_search(info, pagesFound, std::regex("Pages:\\s+(\\d+)"))) << info;
    const int pages = std::stoi(pagesFound[1]);
    EXPECT_GE(pages, 3) << "the fixture was meant to take several pages";

    // The text of each column of each page, in content order (pdftotext
    // crops the page to the column); the entries searched one after the
    // other across the columns, each found whole in one.
    std::vector<std::string> columns;
    for (int p = 1; p <= pages; ++p) {
        const std::string n = std::to_string(p);
        for (const char* left : { "0", "298" }) {
            columns.push_back(oneLine(outputOf({ "pdftotext", "-raw", "-f", n, "-l", n, "-x", left, "-y", "0", "-W",
                "297", "-H", "842", pdf.string(), "-" })));
        }
        const std::string footer = columns[columns.size() - 2] + columns.back();
        EXPECT_NE(footer.find("Agenda em " + fs::canonical(book.dir()).string() + "/"), std::string::npos)
            << "page " << p << ": " << footer.substr(0, 300);
        EXPECT_NE(footer.find(today() + " — página " + n + " de " + std::to_string(pages)), std::string::npos)
            << "page " << p << ": " << footer.substr(0, 300);
    }
    std::size_t column = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < printed.shown.size(); ++i) {
        const std::string& entry = printed.shown[i];
        std::size_t found = std::string::npos;
        while (column < columns.size() && (found = columns[column].find(entry, at)) == std::string::npos) {
            ++column; // not (or not whole) in this column: it must be in a later one
            at = 0;
        }
        ASSERT_NE(found, std::string::npos)
            << "entry " << i << " '" << entry << "' is missing, split by a page or a column, or out of book order";
        at = found + entry.size();
    }
    EXPECT_GE(column + 2, columns.size()) << "the last entry is not on the last page";
    // The headings of the letters, each once.
    std::string all;
    for (const std::string& text : columns) {
        all += text;
    }
    for (const char* heading : { " # ", " A ", " B ", " C ", " J ", " M ", " O ", " Z " }) {
        EXPECT_NE(all.find(heading), std::string::npos) << heading;
    }
}

} // namespace
