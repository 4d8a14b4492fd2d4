/*
 * Tests the CResourceManager singleton, which loads language texts from JSON or XML, looks them up
 * by id, and reads skin files by name from the resource path. The singleton is shared across
 * tests, so the fixture removes the text query interface, resets the resource map and points the
 * resource path at a fresh temporary folder both before and after each test. A lookup falls back
 * in turn from the loaded texts to an installed IQueryControlText and then to the id itself.
 * Reading a file is bounded in size and refused for names that leave the skin folder or for files
 * that are not plain, so a hostile skin cannot hang or exhaust the process.
 */
#include <duilib/duilib.h>
#include <gtest/gtest.h>
#include <pulib/strings.h>
#include <testkit/hostile_file.h>
#include <testkit/temp_dir.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "skin_test_support.h"

namespace {

using namespace DuiLib;

CResourceManager* Res() {
    return CResourceManager::GetInstance();
}

// Answers from a table and records every question as "id|type".
class TableQuery : public IQueryControlText {
public:
    // Each call is recorded, with "null" standing for a null type. An id missing from `answers`
    // gives nullopt, and an id can also be mapped to nullopt explicitly.
    std::optional<CDuiString> QueryControlText(const wchar_t* id, const wchar_t* type) override {
        asked.push_back(std::wstring(id) + L"|" + (type ? type : L"null"));
        auto it = answers.find(id);
        return it == answers.end() ? std::nullopt : it->second;
    }
    std::map<std::wstring, std::optional<std::wstring>> answers;
    std::vector<std::wstring> asked;
};

class DuiResourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    void Reset() {
        // The TableQuery objects are locals of the tests, so the interface is removed before one
        // of them goes out of scope while still installed.
        Res()->SetTextQueryInterface(nullptr);
        Res()->ResetResourceMap();
        CPaintManagerUI::SetResourcePath(PULIB::Utf8ToWide(dir_.path().string()));
    }
    // Builds a path inside the temporary skin folder.
    std::filesystem::path Skin(const std::string& relative) const { return dir_.path() / relative; }

    testkit::TempDir dir_;
};

TEST_F(DuiResourceManagerTest, LanguageValuesAndTheirLookups) {
    // The load succeeds although several values are not strings.
    EXPECT_EQ(Res()->LoadLanguage(R"({"OK": "", "WARNING": "Warnung", "NUM": 5, "OBJ": {"a": 1}, "ARR": [1],
                                     "BOOL": true, "NUL": null, "": "nameless", "UNI": "Größe 中文"})"),
              1);
    struct Case {
        const wchar_t* id;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"OK", L"OK"},  // empty value: the id itself
        {L"WARNING", L"Warnung"},
        {L"NUM", L"NUM"},  // values that are no string count as empty
        {L"OBJ", L"OBJ"},
        {L"ARR", L"ARR"},
        {L"BOOL", L"BOOL"},
        {L"NUL", L"NUL"},
        {L"UNI", L"Größe 中文"},
        {L"MISSING", L"MISSING"},  // no text, no interface: the id itself
        {L"", L""},
        {nullptr, L""},  // a null id: empty
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Res()->GetText(c.id), c.expected) << (c.id ? PULIB::WideToUtf8(c.id) : "null");
    }
    // The member with an empty name was skipped: the empty id is not in the texts, so it is asked for.
    TableQuery query;
    Res()->SetTextQueryInterface(&query);
    Res()->GetText(L"");
    Res()->GetText(L"OK");
    // Only the empty id reaches the interface. "OK", whose value is empty, counts as loaded: it is
    // not asked for, even though its lookup returns the id.
    EXPECT_EQ(query.asked, (std::vector<std::wstring>{L"|null"}));
}

TEST_F(DuiResourceManagerTest, LaterLoadsMergeAndTextThatIsNoObjectChangesNothing) {
    Res()->LoadLanguage(R"({"A": "a1", "B": "b1"})");
    Res()->LoadLanguage(R"({"B": "b2", "C": "c2"})");
    // Nested past the reader's stack limit: refused like any other bad text, the process goes on.
    const std::string deep = "{\"A\": " + std::string(1000, '[') + std::string(1000, ']') + "}";
    for (const char* bad :
         {"no json", "[\"A\", \"x\"]", "\"A\"", R"({"A": "x"} trailing)", R"({"A": )", "", deep.c_str()}) {
        EXPECT_EQ(Res()->LoadLanguage(bad), 1) << std::string(bad).substr(0, 20);
        // The check a language file's reader makes first refuses the same texts, saying why.
        std::string error;
        EXPECT_FALSE(CResourceManager::IsLanguageText(bad, &error)) << std::string(bad).substr(0, 20);
        EXPECT_FALSE(error.empty()) << std::string(bad).substr(0, 20);
    }
    // A null text is treated like the bad ones.
    EXPECT_EQ(Res()->LoadLanguage(nullptr), 1);
    EXPECT_FALSE(CResourceManager::IsLanguageText(nullptr));
    // Good texts include an object with a member that is not a string, and an object surrounded by
    // whitespace.
    for (const char* good : {"{}", R"({"A": "a", "N": 5})", " {\"A\": \"a\"}\n"}) {
        EXPECT_TRUE(CResourceManager::IsLanguageText(good)) << good;
    }
    // "A" comes from the first load, "B" is overwritten by the second load, and "C" is added by
    // it.
    EXPECT_EQ(Res()->GetText(L"A"), L"a1");
    EXPECT_EQ(Res()->GetText(L"B"), L"b2");
    EXPECT_EQ(Res()->GetText(L"C"), L"c2");

    // Clearing the texts brings back the fallback to the id.
    Res()->ResetTextMap();
    EXPECT_EQ(Res()->GetText(L"A"), L"A");
}

TEST_F(DuiResourceManagerTest, QueryInterfaceIsAskedOncePerMissingId) {
    Res()->LoadLanguage(R"({"KNOWN": "known"})");
    EXPECT_EQ(Res()->GetText(L"MISSING"), L"MISSING");  // before an interface: nothing stored

    TableQuery query;
    query.answers[L"ASKED"] = L"answer";
    Res()->SetTextQueryInterface(&query);
    // The first lookup asks the interface and stores an empty text, so the second lookup is
    // answered without asking again.
    EXPECT_EQ(Res()->GetText(L"MISSING"), L"MISSING");
    EXPECT_EQ(Res()->GetText(L"MISSING"), L"MISSING");
    // The type is passed through to the interface, and the answer is stored, so the following
    // lookup without a type is not asked.
    EXPECT_EQ(Res()->GetText(L"ASKED", L"tooltip"), L"answer");
    EXPECT_EQ(Res()->GetText(L"ASKED"), L"answer");
    EXPECT_EQ(Res()->GetText(L"KNOWN"), L"known");
    EXPECT_EQ(query.asked, (std::vector<std::wstring>{L"MISSING|null", L"ASKED|tooltip"}));

    // Only the installed interface can remove itself; a window that goes away does so.
    TableQuery other;
    // Removing an interface that is not installed leaves the installed one in place, so NEW1 is
    // still asked. After `query` is removed, NEW2 is not, which leaves NEW1 as the last question.
    Res()->RemoveTextQueryInterface(&other);
    Res()->GetText(L"NEW1");
    Res()->RemoveTextQueryInterface(&query);
    Res()->GetText(L"NEW2");
    EXPECT_EQ(query.asked.back(), L"NEW1|null");
}

TEST_F(DuiResourceManagerTest, ReloadAsksAgainForEveryIdAndKeepsTextsWithoutAnswer) {
    Res()->LoadLanguage(R"({"A": "a", "B": "b"})");
    // Reloading with no interface installed changes nothing.
    Res()->ReloadText();  // without an interface: nothing
    TableQuery query;
    Res()->SetTextQueryInterface(&query);
    Res()->GetText(L"M");  // stored empty
    query.answers[L"A"] = L"a2";
    query.answers[L"M"] = L"m2";
    query.asked.clear();
    // The reload asks about every stored id, both loaded and asked-for ones. An answer replaces
    // the stored text, and an id without an answer keeps its old one, as "B" shows.
    Res()->ReloadText();
    EXPECT_EQ(Res()->GetText(L"A"), L"a2");
    EXPECT_EQ(Res()->GetText(L"B"), L"b");
    EXPECT_EQ(Res()->GetText(L"M"), L"m2");
    // The ids are sorted so the check does not depend on the order in which they are asked.
    std::sort(query.asked.begin(), query.asked.end());
    EXPECT_EQ(query.asked, (std::vector<std::wstring>{L"A|null", L"B|null", L"M|null"}));
}

TEST_F(DuiResourceManagerTest, ResourceListFirstEntryWinsNestedElementsIncluded) {
    EXPECT_EQ(Res()->LoadResource(LR"(<Res>
        <Xml id="XML_MAIN" path="skin/main.xml"/>
        <Group><Xml id="XML_MAIN" path="skin/other.xml"/><Image id="logo" path="img/logo.png"/></Group>
        <Xml id="en" path="lang\en.json"/>
        <Xml path="no_id.xml"/><Xml id="no_path"/>
      </Res>)"),
              1);
    // The top-level entry comes first and wins over the later one nested in Group.
    EXPECT_STREQ(Res()->GetXmlPath(L"XML_MAIN"), L"skin/main.xml");
    // The path is kept as written, backslash included.
    EXPECT_STREQ(Res()->GetXmlPath(L"en"), L"lang\\en.json");
    EXPECT_STREQ(Res()->GetImagePath(L"logo"), L"img/logo.png");
    EXPECT_EQ(Res()->GetXmlPath(L"logo"), nullptr);  // images and skin files are separate lists
    // An entry without a path is not stored, and neither is one without an id.
    EXPECT_EQ(Res()->GetXmlPath(L"no_path"), nullptr);
    EXPECT_EQ(Res()->GetXmlPath(nullptr), nullptr);

    // From a file of the skin folder; a second list adds, the first entries stay.
    testkit::WriteFile(Skin("res.xml"),
                       R"(<Res><Xml id="XML_MAIN" path="x"/><Xml id="de" path="lang/de.json"/></Res>)");
    // A name that is not XML is read as a file of the skin folder.
    EXPECT_EQ(Res()->LoadResource(L"res.xml"), 1);
    // The new list adds "de", while "XML_MAIN" keeps the path from the first list.
    EXPECT_STREQ(Res()->GetXmlPath(L"XML_MAIN"), L"skin/main.xml");
    EXPECT_STREQ(Res()->GetXmlPath(L"de"), L"lang/de.json");

    testkit::WriteFile(Skin("broken.xml"), "<Res><Xml id='a' path='b'>");
    // Broken XML, a missing file and a numbered resource all return 0.
    EXPECT_EQ(Res()->LoadResource(L"broken.xml"), 0);
    EXPECT_EQ(Res()->LoadResource(L"missing.xml"), 0);
    EXPECT_EQ(Res()->LoadResource(STRINGorID(7u)), 0);
    // Nothing from the broken file was added.
    EXPECT_EQ(Res()->GetXmlPath(L"a"), nullptr);

    Res()->ResetResourceMap();
    EXPECT_EQ(Res()->GetXmlPath(L"de"), nullptr);
}

TEST_F(DuiResourceManagerTest, GetResourceReadsOneByteToFourMebibytes) {
    constexpr unsigned long kMax = CResourceManager::kMaxResourceSize;
    // 4 MiB, that is 4 * 1048576 bytes.
    ASSERT_EQ(kMax, 4194304u);
    struct Case {
        std::string name;
        long long bytes;  // -1: not written
        bool ok;
    };
    // One byte and exactly 4 MiB are read; one byte more, an empty file and a missing file are
    // refused.
    const Case cases[] = {
        {"one.bin", 1, true},    {"max.bin", kMax, true},    {"over.bin", kMax + 1, false},
        {"empty.bin", 0, false}, {"missing.bin", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes >= 0) {
            testkit::WriteFile(Skin("lang/" + c.name), std::string(static_cast<std::size_t>(c.bytes), 'x'));
        }
        unsigned long size = 0;
        std::unique_ptr<unsigned char[]> data;
        // The name uses a backslash although the file was written under "lang/", so backslash
        // names reach the same file.
        EXPECT_EQ(Res()->GetResource(PULIB::Utf8ToWide("lang\\" + c.name).c_str(), nullptr, size, data),
                  c.ok ? 1 : 0);
        if (c.ok) {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(size, static_cast<unsigned long>(c.bytes));
            EXPECT_EQ(data[size - 1], 'x');
            // The buffer holds one byte more than `size`, and that byte is zero.
            EXPECT_EQ(data[size], 0);  // one byte more, zero
        } else {
            // A failed read leaves the buffer empty.
            EXPECT_EQ(data, nullptr);
        }
    }

    // Names that leave the skin folder are refused.
    testkit::WriteFile(dir_.path().parent_path() / (dir_.path().filename().string() + "_outside.txt"),
                       "secret");
    // Both a relative name that climbs out of the folder and an absolute path to a file inside it
    // are refused.
    for (std::wstring name : {L"../" + PULIB::Utf8ToWide(dir_.path().filename().string()) + L"_outside.txt",
                              PULIB::Utf8ToWide(dir_.path().string()) + L"/lang/one.bin"}) {
        unsigned long size = 0;
        std::unique_ptr<unsigned char[]> data;
        EXPECT_EQ(Res()->GetResource(name.c_str(), nullptr, size, data), 0) << PULIB::WideToUtf8(name);
        EXPECT_EQ(data, nullptr);
    }
    // The file outside the temporary folder is not removed with it, so it is deleted here.
    std::filesystem::remove(dir_.path().parent_path() / (dir_.path().filename().string() + "_outside.txt"));

    // Numbered resources and a null name (an id without an Xml entry) read nothing but succeed.
    unsigned long size = 77;
    auto data = std::make_unique<unsigned char[]>(1);
    unsigned char* const before = data.get();
    // A numbered resource and a null name both return 1 while leaving `size` and the buffer
    // untouched, as the next two checks show.
    EXPECT_EQ(Res()->GetResource(STRINGorID(12u), nullptr, size, data), 1);
    EXPECT_EQ(Res()->GetResource(Res()->GetXmlPath(L"no-such-id"), nullptr, size, data), 1);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(data.get(), before);
}

// The skin and program folders can be written by their owner: a FIFO, a link to /dev/zero or a huge file
// where a skin file or the window icon should be neither hangs the window's start nor fills memory.
TEST_F(DuiResourceManagerTest, HostileSkinFilesAndIconsAreRefusedAtOnce) {
    for (const testkit::Hostile kind : testkit::kAllHostile) {
        SCOPED_TRACE(testkit::HostileName(kind));
        const std::string name = std::string("skin_") + std::to_string(static_cast<int>(kind)) + ".xml";
        // Each hostile kind is planted at the skin-file size limit, and below the icon at a 64 MiB
        // size.
        testkit::PlantHostile(Skin(name), kind, CResourceManager::kMaxResourceSize);
        int got = -1;
        unsigned long size = 0;
        std::unique_ptr<unsigned char[]> data;
        // The read must return in time; a hang or a fill of memory fails the test here.
        ASSERT_TRUE(testkit::ReturnsInTime(
            [&] { got = Res()->GetResource(PULIB::Utf8ToWide(name).c_str(), nullptr, size, data); },
            Skin(name)));
        EXPECT_EQ(got, 0);
        EXPECT_EQ(data, nullptr);

        const std::filesystem::path icon = Skin("icon_" + std::to_string(static_cast<int>(kind)) + ".ico");
        testkit::PlantHostile(icon, kind, std::uintmax_t{64} << 20);
        // Starting from a non-null value proves that the call itself returned null.
        HICON loaded = reinterpret_cast<HICON>(1);
        ASSERT_TRUE(
            testkit::ReturnsInTime([&] { loaded = LoadIconFile(PULIB::Utf8ToWide(icon.string())); }, icon));
        EXPECT_EQ(loaded, nullptr);
    }
}

TEST_F(DuiResourceManagerTest, StartUpLoadsTheLanguageFileNamedByTheResourceList) {
    testkit::WriteFile(
        Skin("res.xml"),
        R"(<Res><Xml id="en" path="lang\en.json"/><Xml id="big" path="lang/big.json"/></Res>)");
    testkit::WriteFile(Skin("lang/en.json"), R"({"OK": "Okay", "CANCEL": ""})");
    // A valid JSON object one byte over the limit.
    std::string big = R"({"OK": ")";
    // The text starts with the 8 characters {"OK": " and ends with the 2 characters "}, so kMax +
    // 1 - 8 - 2 y's in between make the text exactly one byte over the limit, 4194305 bytes.
    big += std::string(CResourceManager::kMaxResourceSize + 1 - big.size() - 2, 'y');
    big += "\"}";
    ASSERT_EQ(big.size(), CResourceManager::kMaxResourceSize + 1);
    testkit::WriteFile(Skin("lang/big.json"), big);
    ASSERT_EQ(Res()->LoadResource(L"res.xml"), 1);

    // Returns an empty string when the read fails or reads nothing. For example, "fr" has no
    // entry, so GetXmlPath gives null, GetResource returns 1 with no data, and the result is
    // empty.
    const auto read_language = [](const wchar_t* code) {
        unsigned long size = 0;
        std::unique_ptr<unsigned char[]> data;
        Res()->GetResource(Res()->GetXmlPath(code), nullptr, size, data);
        return (data && size) ? std::string(reinterpret_cast<char*>(data.get()), size) : std::string();
    };
    EXPECT_TRUE(read_language(L"big").empty());  // start-up would end with "language is not exist."
    EXPECT_TRUE(read_language(L"fr").empty());
    const std::string en = read_language(L"en");
    ASSERT_FALSE(en.empty());
    Res()->LoadLanguage(en.c_str());
    EXPECT_EQ(Res()->GetText(L"OK"), L"Okay");
    // A loaded empty value falls back to its id.
    EXPECT_EQ(Res()->GetText(L"CANCEL"), L"CANCEL");
}

TEST_F(DuiResourceManagerTest, ResourceTextControlsShowTheLanguageTextAtEveryLookup) {
    Res()->LoadLanguage(R"({"OK": "Okay", "TIP": "Tipp"})");
    duitest::SkinWindow w(
        LR"(<HorizontalLayout>
        <Button name="res" text="OK" tooltip="TIP" resourcetext="true"/>
        <Button name="raw" text="OK" tooltip="TIP"/>
        <Combo name="combo"><ListLabelElement text="OK" resourcetext="true"/></Combo>
      </HorizontalLayout>)");
    EXPECT_EQ(w.Find(L"res")->GetText(), L"Okay");
    EXPECT_EQ(w.Find(L"res")->GetToolTip(), L"Tipp");
    // The id given in the skin is kept as the original text.
    EXPECT_EQ(w.Find(L"res")->GetOriginText(), L"OK");
    EXPECT_EQ(w.Find(L"raw")->GetText(), L"OK");
    EXPECT_EQ(w.Find(L"raw")->GetToolTip(), L"TIP");
    // Selecting the item shows its translated text in the combo.
    w.Find<CComboUI>(L"combo")->SelectItem(0, false, false);
    EXPECT_EQ(w.Find(L"combo")->GetText(), L"Okay");

    // A later load changes what an existing resource-text control shows, without rebuilding the
    // window.
    Res()->LoadLanguage(R"({"OK": "Fine"})");
    EXPECT_EQ(w.Find(L"res")->GetText(), L"Fine");
    // Turning resource text on after building has the same effect as setting it in the skin.
    w.Find(L"raw")->SetResourceText(true);
    EXPECT_EQ(w.Find(L"raw")->GetText(), L"Fine");
}

TEST_F(DuiResourceManagerTest, XmlLanguageForm) {
    testkit::WriteFile(Skin("lang.xml"),
                       R"(<Language><Text id="OK" value="Okay"/><G><Text id="E" value=""/></G></Language>)");
    // Text elements nested inside another element are loaded too, and an empty value falls back to
    // the id.
    EXPECT_EQ(Res()->LoadLanguage(STRINGorID(L"lang.xml")), 1);
    EXPECT_EQ(Res()->GetText(L"OK"), L"Okay");
    EXPECT_EQ(Res()->GetText(L"E"), L"E");
    // A string that is itself XML is loaded directly rather than read as a file name.
    EXPECT_EQ(Res()->LoadLanguage(STRINGorID(L"<Language><Text id=\"OK\" value=\"Fine\"/></Language>")), 1);
    EXPECT_EQ(Res()->GetText(L"OK"), L"Fine");
    EXPECT_EQ(Res()->LoadLanguage(STRINGorID(L"missing.xml")), 0);
}

TEST_F(DuiResourceManagerTest, TextsMayBeLookedUpFromAnyThreadWhileLanguagesLoad) {
    Res()->LoadLanguage(R"({"K": "one"})");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const CDuiString text = Res()->GetText(L"K");
                if (text != L"one" && text != L"two") {
                    ++bad;
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // Each load merges into the texts, so "K" is always present and is only ever "one" or
        // "two"; a reader that sees anything else, such as the fallback "K", counts as bad.
        Res()->LoadLanguage(i % 2 ? R"({"K": "one", "X": "x"})" : R"({"K": "two"})");
    }
    stop = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(bad, 0);
}

}  // namespace
