// The title and error-box rules both window shells share, with the system's own characters:
// UTF-8 names on POSIX systems, ANSI code page names on Windows.
#include "app/shell_rules.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/text.h"

namespace {

struct TitleCase {
    const char* path;
    const char* title;
};

void expectTitles(const std::vector<TitleCase>& cases) {
    for (const TitleCase& c : cases) EXPECT_EQ(app::applicationTitle(c.path), c.title) << c.path;
}

TEST(ApplicationTitle, NameCutAtTheFirstDotAndLowerCasedAfterItsFirstCharacter) {
    expectTitles({
        {"/x/Atualiza.Produto.exe", "Atualiza"},
        {"/x/ATUALIZA-PRODUTO", "Atualiza-produto"},
        {"/opt/atualiza-produto", "atualiza-produto"},
        {"/opt/v1.2/PROG.bin", "Prog"},
        {"C:\\Lojas\\v1.2\\ATUALIZA.EXE", "Atualiza"},
        {"MiXeD", "Mixed"},
        {"/x/.Hidden", ""},
        {"", ""},
    });
}

#ifdef _WIN32
// Names in the Windows-1252 code page, the one wine and a Portuguese or English Windows use.
TEST(ApplicationTitle, LowerCasesTheCodePagesOwnLetters) {
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
    expectTitles({
        {"C:\\Lojas\\ATUALIZA\xC7\xC3O.EXE", "Atualiza\xE7\xE3o"},
        {"C:\\Lojas\\\xC9TAT.EXE", "\xC9tat"},
        {"Z:\\\xC1GUA\xD5.exe", "\xC1gua\xF5"},
    });
}
#else
TEST(ApplicationTitle, LowerCasesUnicodeLettersOfUtf8Names) {
    expectTitles({
        {"/lojas/ATUALIZAÇÃO", "Atualização"},
        {"/lojas/ATUALIZAÇÃO.bin", "Atualização"},
        {"/lojas/ÉTAT", "État"},              // the first character stays whole and as it is
        {"/lojas/ÇÃO", "Ção"},                // two-byte first character
        {"/lojas/ΑΒΓ-ŁÓDŹ", "Αβγ-łódź"},      // Greek and Latin Extended-A
        {"/lojas/ЖУРНАЛ", "Журнал"},          // Cyrillic
        {"/lojas/XY\xFF\xC3", "Xy\xFF\xC3"},  // bytes that form no character stay as they are
        {"/lojas/\xFFXY", "\xFFxy"},          // a stray first byte counts as one character
    });
}

TEST(SystemText, FirstCharacterTakesItsWholeUtf8Sequence) {
    EXPECT_EQ(platform::firstCharacterLength(""), 0u);
    EXPECT_EQ(platform::firstCharacterLength("A"), 1u);
    EXPECT_EQ(platform::firstCharacterLength("Ç"), 2u);
    EXPECT_EQ(platform::firstCharacterLength("€x"), 3u);
    EXPECT_EQ(platform::firstCharacterLength("😀"), 4u);
    EXPECT_EQ(platform::firstCharacterLength("\xC3"), 1u);          // cut short
    EXPECT_EQ(platform::firstCharacterLength("\xC0\x80"), 1u);      // overlong
    EXPECT_EQ(platform::firstCharacterLength("\xED\xA0\x80"), 1u);  // surrogate
}
#endif

TEST(ErrorBoxText, PeriodAddedOnlyAfterACharacterSortingAboveIt) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Database not found", "Database not found."},
        {"Error 335544344", "Error 335544344."},
        {"file /tmp/", "file /tmp/."},
        {"Already ends.", "Already ends."},
        {"In brackets (x)", "In brackets (x)"},
        {"dash -", "dash -"},
        {"", ""},
        {"a\xE7\xE3o", "a\xE7\xE3o."},  // bytes above 127 sort after "."
    };
    for (const auto& c : cases) EXPECT_EQ(app::errorBoxText(c.message), c.shown) << c.message;
}

}  // namespace
