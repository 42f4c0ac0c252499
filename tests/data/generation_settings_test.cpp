/*
 * Checks the settings from defaults and JSON file through merged saves and daily backups to the
 * gateway key, which belongs in a credential store and not in the file. The Settings fixture
 * points the data folder, program folder, key store, clock and notice handler at the test's own;
 * these are process-wide, so TearDown has to put them back. The in-memory store can fail, hold its
 * answers back and count its reads, which makes fallbacks and waiting visible. Calling
 * set_credential_store again, even with the same store, makes the module forget its cached key,
 * and tests use that as the start of a new run.
 */
#include "data/generation_settings.h"
#include "build_config.h"
#include "data/app_paths.h"
#include "data/credential_store.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "support/test_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using cq::Json;
using cq::test::read_bytes;
using cq::test::TempDir;
using cq::test::write_bytes;

namespace {

Json parse(const char* text)
{
    return cq::parse_json_text(text);
}

// Compares settings as text, so the order of keys and the form of a number count as well: 2 and
// 2.0 are equal as Json values but differ here.
std::string line(const Json& v)
{
    return cq::dump_line_form(v);
}

// An environment variable set for one test and put back afterwards.
class ScopedEnv {
public:
    // The members are initialised before the body runs, so the old value is read before it is
    // overwritten. had_ is needed because qgetenv gives an empty array both for an unset variable
    // and for an empty one.
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    // A variable that was unset has to be unset again; setting it to empty would leave a different
    // environment behind.
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Without an offset in the text the time is read as local time. Noon keeps the calendar day clear
// of midnight on either side.
cq::Clock::time_point local_noon(const char* date)
{
    const QDateTime t = QDateTime::fromString(QStringLiteral("%1T12:00:00").arg(QLatin1String(date)), Qt::ISODate);
    return cq::Clock::from_time_t(static_cast<std::time_t>(t.toSecsSinceEpoch()));
}

// A private data folder, program folder and in-memory key store per test.
class Settings : public ::testing::Test {
protected:
    // Puts the test's own folders and store in place before any settings call. Installing the
    // store also drops a key cached by an earlier test, and the empty handler takes the place of
    // one that may refer to a finished test.
    void SetUp() override
    {
        xdg_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", tmp_.file("data").toUtf8());
        QDir().mkpath(program_dir());
        cq::set_program_dir_override(program_dir());
        cq::set_credential_store(store_);
        cq::set_key_store_notice_handler({});
    }
    void TearDown() override
    {
        cq::set_key_store_notice_handler({});
        // A fresh store, so that no key or failure set by this test reaches the next one.
        cq::set_credential_store(std::make_shared<cq::MemoryCredentialStore>());
        cq::set_clock_hooks({});
        // Back to the program folder the test program as a whole uses, not to none.
        cq::set_program_dir_override(cq::test::test_program_dir());
        xdg_.reset();
    }

    QString program_dir() const { return tmp_.file("program"); }
    // Spelt out here instead of asked from the module, so a change of location in the program
    // shows up as a failing test.
    QString config() const { return tmp_.file("data/Cinequill/generation_settings.json"); }
    QString backup_dir() const { return tmp_.file("data/Cinequill/settings_backup"); }
    // Takes the date as year-month-day, the form in which sorting by name is also sorting by time.
    QString backup(const char* date) const
    {
        return QDir(backup_dir()).filePath(QStringLiteral("generation_settings_%1.json").arg(QLatin1String(date)));
    }
    // Bypasses save_settings, so a test can plant damaged bytes, unknown keys or a clear-text key.
    void write_config(const QByteArray& bytes) const { write_bytes(config(), bytes); }
    // Reads the file itself; load_settings would mix in the defaults and the key from the store.
    Json config_json() const { return cq::read_json_utf8(config()); }
    // Stops the clock at local noon of the given day. The hook captures the time by value because
    // it is called long after this function has returned.
    void set_today(const char* date) const
    {
        const auto t = local_noon(date);
        cq::set_clock_hooks({[t] { return t; }, {}});
    }
    // Every file the settings module keeps, for byte searches.
    QStringList settings_files() const
    {
        // Besides the settings file and its backups this names the older installation's file,
        // which has the ending .migrated once it has been taken over.
        QStringList files{config(), QDir(program_dir()).filePath("generation_settings.json.migrated")};
        files << cq::list_backups(backup_dir());
        return files;
    }

    // Declared first, so it exists before the members that use its paths and is destroyed after
    // them.
    TempDir tmp_;
    std::unique_ptr<ScopedEnv> xdg_;
    // Shared with the module, so a test can make it fail or look into it after handing it over.
    std::shared_ptr<cq::MemoryCredentialStore> store_ = std::make_shared<cq::MemoryCredentialStore>();
};

// --- location --------------------------------------------------------------------------

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
TEST_F(Settings, FolderFollowsXdgDataHomeElseLocalShare)
{
    EXPECT_EQ(cq::get_config_path(), config());
    EXPECT_EQ(cq::get_backup_dir(), backup_dir());
    EXPECT_TRUE(QFileInfo(tmp_.file("data/Cinequill")).isDir());

    // These two end with the test body, before TearDown resets the outer XDG_DATA_HOME, so the
    // nested changes are undone in reverse order.
    ScopedEnv home("HOME", tmp_.file("home").toUtf8());
    // An empty variable must count like an unset one and lead to .local/share under HOME.
    ScopedEnv empty("XDG_DATA_HOME", QByteArray());
    // Asking for the folder also creates it, as the next check shows.
    EXPECT_EQ(cq::settings_folder(), tmp_.file("home/.local/share/Cinequill"));
    EXPECT_TRUE(QFileInfo(tmp_.file("home/.local/share/Cinequill")).isDir());
}
#endif

// --- loading -----------------------------------------------------------------------------

TEST_F(Settings, NothingOnDiskGivesDefaultsAndCreatesNoFile)
{
    Json s = cq::load_settings();
    Json expected = cq::DEFAULT_SETTINGS();
    // The loaded map has the key's entry even when no key is stored, as an empty text.
    expected["mintway_api_key"] = "";
    EXPECT_EQ(line(s), line(expected));
    EXPECT_EQ(s["mintway_base_url"], std::string(cq::DEFAULT_BASE_URL) + "/v1");
    // These appear in a loaded map only if the file has them; a save, by contrast, writes them
    // with fallbacks.
    for (const char* none : {"mintway_models", "mintway_models_image", "llm_model_mintway"})
        EXPECT_FALSE(s.contains(none)) << none;
    // Loading gives 5 where nothing is stored, while a save that finds no value writes 3, as the
    // save tests below expect.
    EXPECT_EQ(s["design_score_count"], 5);
    EXPECT_FALSE(QFileInfo::exists(config()));

    store_->store(QStringLiteral("sk-store"));
    // The first load has already cached that there is no key; installing the store again makes the
    // next load ask it.
    cq::set_credential_store(store_);
    EXPECT_EQ(cq::load_settings()["mintway_api_key"], "sk-store");
    EXPECT_FALSE(QFileInfo::exists(config()));
}

TEST_F(Settings, LoadOverlaysTheFileKeepingUnknownKeys)
{
    // One changed default, one list without a default and one key unknown to the program, to see
    // that all three come through the overlay.
    write_config(
        R"({"prompt_font_size": 20, "mintway_models": [{"id": "m"}], "old_setting": true, "common_prompt": "电影感"})");
    const Json s = cq::load_settings();
    EXPECT_EQ(s["prompt_font_size"], 20);
    EXPECT_EQ(s["common_prompt"], "电影感");
    EXPECT_EQ(line(s["mintway_models"]), R"([{"id": "m"}])");
    EXPECT_EQ(s["old_setting"], true);
    EXPECT_EQ(s.begin().key(), "common_prompt");  // defaults first, in table order
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and has to be unique in the table.
struct DamagedCase {
    const char* name;
    QByteArray bytes;
};

class DamagedSettings : public Settings, public ::testing::WithParamInterface<DamagedCase> {};

// Goes through two stages with the same damage: first without any backup, where defaults are
// given, then with three of them.
TEST_P(DamagedSettings, FallBackToTheNewestUsableBackupThenToDefaults)
{
    write_config(GetParam().bytes);
    EXPECT_EQ(cq::load_settings()["prompt_font_size"], 16);
    EXPECT_EQ(read_bytes(config()), GetParam().bytes);  // nothing to restore from: left alone

    // The newest, of 01-03, has the same damage as the settings file, so the choice falls on 01-02
    // and the size is 22, not 21.
    write_bytes(backup("2026-01-01"), R"({"prompt_font_size": 21})");
    write_bytes(backup("2026-01-02"), R"({"prompt_font_size": 22})");
    write_bytes(backup("2026-01-03"), GetParam().bytes);  // a damaged backup is passed over
    EXPECT_EQ(cq::load_settings()["prompt_font_size"], 22);
    // Restoring also puts the backup's bytes in the place of the damaged file.
    EXPECT_EQ(read_bytes(config()), QByteArray(R"({"prompt_font_size": 22})"));
}

// array and null are valid JSON but no objects, and count as damaged all the same. The file with a
// byte order mark must give the default 16 and not its own 30.
INSTANTIATE_TEST_SUITE_P(Table, DamagedSettings,
                         ::testing::Values(DamagedCase{"array", "[1, 2]"}, DamagedCase{"null", "null"},
                                           DamagedCase{"syntax", "{\"prompt_font_size\": "},
                                           DamagedCase{"bom", "\xEF\xBB\xBF{\"prompt_font_size\": 30}"},
                                           DamagedCase{"bad_utf8", "{\"common_prompt\": \"\xFF\"}"},
                                           DamagedCase{"empty", ""}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A missing file is treated like a damaged one: the backup is used and written back.
TEST_F(Settings, MissingFileIsRestoredFromABackup)
{
    write_bytes(backup("2026-01-01"), R"({"common_prompt": "备份"})");
    EXPECT_EQ(cq::load_settings()["common_prompt"], "备份");
    EXPECT_TRUE(QFileInfo::exists(config()));
    // The settings file exists by now; without a folder of backups the restore still has nothing
    // to take and says so.
    EXPECT_FALSE(cq::restore_from_latest_backup(config(), tmp_.file("no-backups")));
}

TEST_F(Settings, PromptFontSize)
{
    EXPECT_EQ(cq::get_prompt_font_size(), 16);
    // A number in text form is accepted and a fraction is cut off, so 17.9 gives 17. Text that is
    // no number, null and 1e30, which no int can hold, fall back to 16.
    const struct {
        const char* file;
        int size;
    } cases[] = {
        {R"({"prompt_font_size": 20})", 20},   {R"({"prompt_font_size": "22"})", 22},
        {R"({"prompt_font_size": 17.9})", 17}, {R"({"prompt_font_size": "abc"})", 16},
        {R"({"prompt_font_size": 1e30})", 16}, {R"({"prompt_font_size": null})", 16},
    };
    for (const auto& c : cases) {
        // The file is rewritten in each round, so a getter answering from an earlier read would
        // fail from the second case on.
        write_config(c.file);
        EXPECT_EQ(cq::get_prompt_font_size(), c.size) << c.file;
    }
}

// --- saving -------------------------------------------------------------------------------

struct ConversionCase {
    const char* key;
    // The value as JSON text, so a quoted "18" and a bare 18 are different cases.
    const char* given;
    const char* stored;  // nullptr: the save raises
};

class SaveConversion : public Settings, public ::testing::WithParamInterface<ConversionCase> {};

// A value that cannot be converted must raise before the file is touched; otherwise one bad entry
// could leave half a save behind.
TEST_P(SaveConversion, StoresTheConvertedValueOrRaisesBeforeWriting)
{
    const QByteArray before = R"({"common_prompt": "原样"})";
    write_config(before);
    Json partial = Json::object();
    partial[GetParam().key] = parse(GetParam().given);
    if (!GetParam().stored) {
        EXPECT_THROW(cq::save_settings(partial), cq::ValueError);
        // Compared byte by byte, so even rewriting the same settings in another layout would fail.
        EXPECT_EQ(read_bytes(config()), before);
        return;
    }
    cq::save_settings(partial);
    // Reads the stored file and compares line forms, so the text "7" does not pass for the number
    // 7.
    EXPECT_EQ(line(config_json()[GetParam().key]), line(parse(GetParam().stored)));
}

// The number 18.9 is cut to 18 but the text "1.5" raises. auto_score_count turns 4 into 3 and
// keeps 5. design_score_count falls back to 3 on "abc", where prompt_font_size raises. For
// auto_score_models_3 neither entry has both provider and model, so the full list of three
// defaults is stored. For design_score_models_5 only the pair complete after trimming is kept,
// without its note. Keys repeat, so the index makes the test names unique.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveConversion,
    ::testing::Values(
        ConversionCase{"common_prompt", R"("电影感")", R"("电影感")"}, ConversionCase{"common_prompt", "7", R"("7")"},
        ConversionCase{"common_prompt", "1.0", R"("1.0")"}, ConversionCase{"common_prompt", "null", R"("")"},
        ConversionCase{"default_aspect_ratio", "null", R"("9:16")"}, ConversionCase{"prompt_font_size", "18", "18"},
        ConversionCase{"prompt_font_size", R"(" 18 ")", "18"}, ConversionCase{"prompt_font_size", "18.9", "18"},
        ConversionCase{"prompt_font_size", "null", "16"}, ConversionCase{"prompt_font_size", R"("abc")", nullptr},
        ConversionCase{"prompt_font_size", R"("1.5")", nullptr}, ConversionCase{"prompt_font_size", "[18]", nullptr},
        ConversionCase{"auto_max_attempts", R"("abc")", nullptr},
        ConversionCase{"auto_success_min_score", R"("90")", "90"},
        ConversionCase{"llm_provider", R"("openai")", R"("mintway")"},
        ConversionCase{"auto_optimize_provider", "null", R"("mintway")"}, ConversionCase{"auto_score_count", "4", "3"},
        ConversionCase{"auto_score_count", "5", "5"}, ConversionCase{"design_score_count", R"("5")", "5"},
        ConversionCase{"design_score_count", R"("abc")", "3"}, ConversionCase{"mintway_models_image", R"("abc")", "[]"},
        ConversionCase{"mintway_models", R"([{"id": "m", "name": "M"}])", R"([{"id": "m", "name": "M"}])"},
        ConversionCase{"image_unsupported_models", "null", "[]"},
        ConversionCase{
            "auto_score_models_3", R"([{"provider": "mintway"}, {"model": "x"}])",
            R"([{"provider": "mintway", "model": "x-ai/grok-4.20"}, {"provider": "mintway", "model": "qwen/qwen3.8-max"}, )"
            R"({"provider": "mintway", "model": "moonshotai/kimi-k3"}])"},
        ConversionCase{
            "design_score_models_5",
            R"([" m ", {"provider": " p ", "model": " m ", "note": 1}, {"provider": "", "model": "m"}, {"provider": null, "model": "m"}])",
            R"([{"provider": "p", "model": "m"}])"}),
    [](const auto& param_info) { return std::string(param_info.param.key) + "_" + std::to_string(param_info.index); });

// The keys a save writes, in the order of the file.
const char* const WRITTEN_KEYS[] = {
    "common_prompt",
    "negative_prompt",
    "default_aspect_ratio",
    "prompt_font_size",
    "llm_provider",
    "llm_use_proxy",
    "mintway_base_url",
    "mintway_models",
    "mintway_models_image",
    "mintway_models_llm",
    "mintway_models_video",
    "mintway_models_speech",
    "llm_model_mintway",
    "translate_target_lang",
    "auto_score_count",
    "auto_optimize_provider",
    "auto_optimize_model",
    "auto_score_models_3",
    "auto_score_models_5",
    "auto_success_min_models",
    "auto_success_min_score",
    "auto_success_avg_score",
    "auto_success_mode",
    "auto_max_attempts",
    "speech_model_ch",
    "speech_model_en",
    "translate_model_provider",
    "translate_model",
    "storyboard_design_provider",
    "storyboard_design_model",
    "design_score_count",
    "design_score_models_3",
    "design_score_models_5",
    "image_generation_model",
    "auto_backup_image_model",
    "video_generation_model",
    "image_unsupported_models",
    "resource_fill_script",
    "resource_fill_storyboard",
    "resource_fill_scene",
    "resource_fill_character",
    "resource_fill_prop",
    "resource_fill_model_provider",
    "resource_fill_model",
};

// Keys the program does not know (a newer version's, the README's
// "log_level") are the user's: every save keeps them, after the table.
TEST_F(Settings, SaveMergesOverTheDiskCopyWritesTheTableInOrderAndKeepsUnknownKeys)
{
    // Two keys outside the table, one of them nested, and a remembered choice near the table's
    // end, so that both kinds of keeping are covered.
    write_config(R"({"log_level": "debug", "common_prompt": "保留", "prompt_font_size": 14,)"
                 R"( "resource_fill_prop": "p.json", "newer": {"a": [1, 2.0]}})");
    EXPECT_EQ(cq::load_settings()["log_level"], "debug");

    cq::save_settings(parse(R"({"prompt_font_size": 18})"));
    const Json file = config_json();
    // The whole table first, although the file on disk had only three of its keys, then the
    // unknown ones in the order they had in the file.
    std::vector<std::string> keys(std::begin(WRITTEN_KEYS), std::end(WRITTEN_KEYS));
    keys.insert(keys.end(), {"log_level", "newer"});
    EXPECT_EQ(cq::test::keys_of(file), keys);
    // The given value wins over the 14 on disk; what the save was not given stays as the disk has
    // it.
    EXPECT_EQ(file["prompt_font_size"], 18);
    EXPECT_EQ(file["common_prompt"], "保留");
    EXPECT_EQ(file["resource_fill_prop"], "p.json");
    EXPECT_EQ(file["llm_model_mintway"], "qwen/qwen3.8-max");
    EXPECT_EQ(file["design_score_count"], 3);  // absent from the disk copy: the save's fallback
    EXPECT_EQ(file["log_level"], "debug");
    // The line form also shows that 2.0 was not rewritten as 2.
    EXPECT_EQ(cq::dump_line_form(file["newer"]), R"({"a": [1, 2.0]})");
    EXPECT_EQ(cq::load_settings()["log_level"], "debug");
    // The temporary neighbour of the settings file must not stay behind after a save.
    EXPECT_FALSE(QFileInfo::exists(config() + ".tmp"));
}

// At start a clear-text key is moved into the credential store and the file
// rewritten without it: nothing else of the file goes.
TEST_F(Settings, MovingAClearTextKeyKeepsUnknownKeys)
{
    // The key can lie in either of two places, and the move has to treat both alike.
    for (const bool older_file : {false, true}) {
        SCOPED_TRACE(older_file ? "an older installation's file" : "the settings file");
        // An older installation's file is taken over only while there is no settings file, so the
        // one from the first round has to go.
        QFile::remove(config());
        // A new, empty store; otherwise the second round would find the key moved by the first.
        cq::set_credential_store(std::make_shared<cq::MemoryCredentialStore>());
        const QByteArray text =
            R"({"log_level": "debug", "mintway_api_key": "sk-明文-0123456789", "common_prompt": "旧"})";
        write_bytes(older_file ? QDir(program_dir()).filePath("generation_settings.json") : config(), text);
        // This load does the move; the checks after it look at what it left on disk.
        EXPECT_EQ(cq::load_settings()["log_level"], "debug");
        EXPECT_FALSE(config_json().contains("mintway_api_key"));
        EXPECT_EQ(config_json()["log_level"], "debug");
        cq::save_settings(parse(R"({"common_prompt": "新"})"));
        EXPECT_EQ(config_json()["log_level"], "debug");
        EXPECT_EQ(config_json()["common_prompt"], "新");
        EXPECT_EQ(cq::gateway_key(), QStringLiteral("sk-明文-0123456789"));
    }
}

TEST_F(Settings, RememberedDialogChoicesSurviveOtherSaves)
{
    // Each value contains its own key, so two choices exchanged with each other would show.
    Json choices = Json::object();
    for (const char* key :
         {"resource_fill_script", "resource_fill_storyboard", "resource_fill_scene", "resource_fill_character",
          "resource_fill_prop", "resource_fill_model_provider", "resource_fill_model"})
        choices[key] = std::string("值-") + key;
    cq::save_settings(choices);
    // This save does not mention the choices, so they survive only because it merges over the copy
    // on disk.
    cq::save_settings(parse(R"({"common_prompt": "别的"})"));
    const Json s = cq::load_settings();
    for (auto it = choices.begin(); it != choices.end(); ++it)
        EXPECT_EQ(s[it.key()], it.value()) << it.key();
}

TEST_F(Settings, SaveOverAnUnreadableFileWritesTheFallbacks)
{
    // Broken JSON and no backup to restore from, so the save starts from nothing.
    write_config("[1");
    cq::save_settings(parse(R"({"negative_prompt": "模糊"})"));
    // Setting each key to null first fixes the order of the file. The lines below only replace
    // values in place, and a key left at null would show as a difference.
    Json expected = Json::object();
    for (const char* key : WRITTEN_KEYS)
        expected[key] = nullptr;
    // The defaults supply most values; the few that a save fills differently, or that have no
    // default, are set one by one below.
    expected.update(cq::DEFAULT_SETTINGS());
    // The defaults carry an entry for the key, which must not be written to the settings file
    // here.
    expected.erase("mintway_api_key");
    expected["negative_prompt"] = "模糊";
    for (const char* key : {"mintway_models", "mintway_models_image", "mintway_models_llm", "mintway_models_video",
                            "mintway_models_speech"})
        expected[key] = Json::array();
    expected["llm_model_mintway"] = "qwen/qwen3.8-max";
    expected["design_score_count"] = 3;
    EXPECT_EQ(line(config_json()), line(expected));
}

TEST_F(Settings, DeeplyNestedFileCountsAsUnreadable)
{
    // 100,000 levels are enough to exhaust the stack of code that goes down one call per level.
    // The file has to be refused as unreadable instead.
    const QByteArray deep = "{\"common_prompt\": " + QByteArray::fromStdString(cq::test::nested_json(100000)) + "}";
    write_config(deep);
    // Two loads in a row must agree, so the first one may leave nothing behind that changes the
    // second.
    EXPECT_EQ(line(cq::load_settings()), line(cq::load_settings()));
    EXPECT_EQ(cq::load_settings()["common_prompt"], cq::DEFAULT_SETTINGS()["common_prompt"]);
    EXPECT_EQ(read_bytes(config()), deep);  // reading changes nothing
    // A save does replace the unreadable file, after which the settings can be used again.
    cq::save_settings(parse(R"({"prompt_font_size": 18})"));
    EXPECT_EQ(config_json()["prompt_font_size"], 18);
}

#ifndef Q_OS_WIN
TEST_F(Settings, FilesAreReadableByTheUserOnly)
{
    cq::save_settings(parse(R"({"common_prompt": "x"})"));
    // The fixed date makes the name of the backup known for the check below.
    set_today("2026-03-01");
    ASSERT_TRUE(cq::ensure_daily_backup());
    // Every right of the group and of others; none of these bits may be set on either file, as
    // both can hold the user's settings.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const QString& f : {config(), backup("2026-03-01")}) {
        EXPECT_EQ(QFile::permissions(f) & others, QFileDevice::Permissions()) << f.toStdString();
        // The owner has to keep the right to write, or the next save could not replace the
        // content.
        EXPECT_TRUE(QFile::permissions(f) & QFileDevice::WriteOwner) << f.toStdString();
    }
}
#endif

// Each save reads the file, merges its own key and writes everything back. If two of them
// overlapped, the later one would put back an old value of the other's key; one thread per key
// makes such a loss visible.
TEST_F(Settings, ConcurrentSavesLoseNoKey)
{
    const char* keys[] = {"resource_fill_script",    "resource_fill_storyboard", "resource_fill_scene",
                          "resource_fill_character", "resource_fill_prop",       "resource_fill_model_provider",
                          "resource_fill_model"};
    constexpr int rounds = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (const char* key : keys) {
        // The key is captured by value because the loop variable moves on while the thread runs.
        threads.emplace_back([key, &failures] {
            for (int i = 0; i < rounds; ++i) {
                try {
                    Json partial = Json::object();
                    partial[key] = std::to_string(i);
                    cq::save_settings(partial);
                    // Loads run in between so that a reader meeting a half-written file would be
                    // noticed too.
                    cq::load_settings();
                } catch (const std::exception&) {
                    // Counted instead of thrown on: an exception that leaves a thread's function
                    // ends the whole process.
                    ++failures;
                }
            }
        });
    }
    // All writers have to be finished before the file is read for the result.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    const Json file = config_json();
    // Each thread writes 0 to 19 in turn, so "19" has to be there for every key.
    for (const char* key : keys)
        EXPECT_EQ(file[key], std::to_string(rounds - 1)) << key;
}

// --- backups -------------------------------------------------------------------------------

TEST_F(Settings, DailyBackupKeepsThreeAndRunsOncePerDay)
{
    write_config(R"({"prompt_font_size": 19})");
    for (const char* day : {"2026-01-01", "2026-01-02", "2026-01-03"})
        write_bytes(backup(day), R"({"prompt_font_size": 1})");
    // Files that do not follow the naming of backups. The second has the latest date of all, so
    // counting it would push out a good backup.
    write_bytes(QDir(backup_dir()).filePath("notes.json"), "{}");
    write_bytes(QDir(backup_dir()).filePath("generation_settings_2026-01-09.json.tmp"), "{}");

    set_today("2026-01-05");
    const std::optional<QString> made = cq::ensure_daily_backup();
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, backup("2026-01-05"));
    // The new one makes four, so the oldest, of 01-01, goes and three remain.
    EXPECT_EQ(cq::list_backups(), QStringList({backup("2026-01-02"), backup("2026-01-03"), backup("2026-01-05")}));
    EXPECT_EQ(read_bytes(*made), read_bytes(config()));
    // The backup takes over the file time of the settings, so its time tells the age of the
    // content and not of the copy.
    EXPECT_EQ(QFileInfo(*made).lastModified().toSecsSinceEpoch(),
              QFileInfo(config()).lastModified().toSecsSinceEpoch());
    EXPECT_TRUE(QFileInfo::exists(QDir(backup_dir()).filePath("notes.json")));

    // A second start on the same day changes nothing.
    write_config(R"({"prompt_font_size": 25})");
    // The settings now say 25, but the day's backup exists: the call returns its path and leaves
    // the 19 in it.
    EXPECT_EQ(cq::ensure_daily_backup(), made);
    EXPECT_EQ(cq::list_backups().size(), 3);
    EXPECT_EQ(read_bytes(*made), QByteArray(R"({"prompt_font_size": 19})"));
}

TEST_F(Settings, DamagedSettingsNeverPushOutGoodBackups)
{
    // Three backups are already the full number, so saving the damaged file as a fourth would cost
    // a good one.
    write_config("{\"prompt_font_size\": ");
    for (const char* day : {"2026-01-01", "2026-01-02", "2026-01-03"})
        write_bytes(backup(day), R"({"prompt_font_size": 23})");
    set_today("2026-01-05");
    // No backup is made, and so none is removed either.
    EXPECT_FALSE(cq::ensure_daily_backup());
    EXPECT_EQ(cq::list_backups().size(), 3);
    EXPECT_EQ(cq::load_settings()["prompt_font_size"], 23);  // and the newest good one comes back
}

TEST_F(Settings, NoSettingsFileNoBackup)
{
    // Without a settings file the call makes nothing, not even an empty folder.
    EXPECT_FALSE(cq::ensure_daily_backup());
    EXPECT_FALSE(QFileInfo::exists(backup_dir()));
    // Explicit paths are honoured.
    write_bytes(tmp_.file("elsewhere/s.json"), "{}");
    set_today("2026-02-02");
    // The backup's name does not depend on the source: s.json gives generation_settings_ with the
    // date as well.
    EXPECT_EQ(cq::ensure_daily_backup(tmp_.file("elsewhere/s.json"), tmp_.file("elsewhere/b"), 1),
              QDir(tmp_.file("elsewhere/b")).filePath("generation_settings_2026-02-02.json"));
}

// --- the gateway key -------------------------------------------------------------------------

TEST_F(Settings, KeyIsCachedAndChangedOnlyOnPurpose)
{
    store_->store(QStringLiteral("sk-old"));
    cq::set_credential_store(store_);
    // Keeps a map that holds the old key, to be saved further down after the key has changed.
    const Json stale = cq::load_settings();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cq::load_settings()["mintway_api_key"], "sk-old");
    // Four loads have asked the store once; the others were served from the cache.
    EXPECT_EQ(store_->reads(), 1);

    cq::set_gateway_key(QStringLiteral("sk-new"));
    EXPECT_EQ(store_->secret(), QStringLiteral("sk-new"));
    EXPECT_EQ(cq::load_settings()["mintway_api_key"], "sk-new");

    // Saves never touch the key, whatever map they are given.
    cq::save_settings(stale);
    cq::save_settings(parse(R"({"mintway_api_key": ""})"));
    cq::save_settings(parse(R"({"mintway_api_key": "sk-typed"})"));
    EXPECT_EQ(store_->secret(), QStringLiteral("sk-new"));
    EXPECT_FALSE(config_json().contains("mintway_api_key"));
    // Setting the new key has also renewed the cache, so the store was not read a second time.
    EXPECT_EQ(store_->reads(), 1);

    cq::set_gateway_key(QString());  // an empty key clears
    EXPECT_EQ(store_->secret(), std::nullopt);
    EXPECT_EQ(cq::load_settings()["mintway_api_key"], "");
}

// Refused and unreachable are different cases: here the change raises, while with an unreachable
// store it is kept in memory.
TEST_F(Settings, RefusedKeyRaisesAndChangesNothing)
{
    store_->store(QStringLiteral("sk-old"));
    cq::set_credential_store(store_);
    // Reads the key into the cache before the store starts to fail, so there is an old value that
    // must survive.
    EXPECT_EQ(cq::gateway_key(), QStringLiteral("sk-old"));
    store_->fail_with(cq::CredentialStatus::Refused);
    try {
        cq::set_gateway_key(QStringLiteral("sk-new"));
        ADD_FAILURE() << "no error";
    } catch (const cq::Error& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("拒绝"))) << e.what();
    }
    EXPECT_THROW(cq::clear_gateway_key(), cq::Error);
    // A failed change must not leave the new key, or none, in the cache.
    EXPECT_EQ(cq::gateway_key(), QStringLiteral("sk-old"));
}

TEST_F(Settings, UnreachableStoreKeepsTheKeyForThisRunAndSaysSoOnce)
{
    store_->fail_with(cq::CredentialStatus::Unavailable);
    // Creates the settings file, so the search for the key at the end has something to read.
    cq::save_settings(parse(R"({"common_prompt": "x"})"));
    cq::set_gateway_key(QStringLiteral("sk-memory"));  // told before any handler exists
    QStringList notices;
    // Registering the handler delivers the notice that has been waiting since the key was set.
    cq::set_key_store_notice_handler([&notices](const QString& text) { notices << text; });
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("本次运行"))) << notices[0].toStdString();

    EXPECT_EQ(cq::load_settings()["mintway_api_key"], "sk-memory");
    cq::set_gateway_key(QStringLiteral("sk-memory-2"));
    cq::clear_gateway_key();
    // Setting a second key and clearing it raise no further notice.
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(cq::load_settings()["mintway_api_key"], "");
    EXPECT_FALSE(read_bytes(config()).contains("sk-memory"));
}

TEST_F(Settings, OlderFileKeyMovesIntoTheStoreAndLeavesNoClearText)
{
    // Partly Chinese, so its move into the store and back has to keep the UTF-8 intact.
    const QByteArray key = "sk-legacy-明文";
    write_bytes(QDir(program_dir()).filePath("generation_settings.json"),
                R"({"common_prompt": "旧安装", "mintway_api_key": ")" + key + R"("})");
    // One backup with the key and one without, since the key has to leave older copies as well.
    write_bytes(backup("2026-01-01"), R"({"mintway_api_key": ")" + key + R"(", "prompt_font_size": 15})");
    write_bytes(backup("2026-01-02"), R"({"prompt_font_size": 15})");
    const QDateTime old_time = QFileInfo(backup("2026-01-01")).lastModified();
    QStringList notices;
    cq::set_key_store_notice_handler([&notices](const QString& text) { notices << text; });

    // This load takes over the older file, moves the key into the store and renames the file it
    // came from.
    Json s = cq::load_settings();
    EXPECT_EQ(s["common_prompt"], "旧安装");
    EXPECT_EQ(s["mintway_api_key"], key.toStdString());
    EXPECT_EQ(store_->secret(), QString::fromUtf8(key));
    EXPECT_FALSE(QFileInfo::exists(QDir(program_dir()).filePath("generation_settings.json")));

    // A backup and a save after the move, so the search below also covers files written later.
    set_today("2026-01-05");
    ASSERT_TRUE(cq::ensure_daily_backup());
    cq::save_settings(parse(R"({"common_prompt": "新"})"));
    for (const QString& f : settings_files()) {
        // A file that is missing would hold no key either, so its existence is checked first.
        ASSERT_TRUE(QFileInfo::exists(f)) << f.toStdString();
        EXPECT_FALSE(read_bytes(f).contains(key)) << f.toStdString();
    }
    EXPECT_EQ(cq::read_json_utf8(backup("2026-01-01"))["prompt_font_size"], 15);  // scrubbed, not emptied
    // Taking the key out rewrites the backup but keeps its file time.
    EXPECT_EQ(QFileInfo(backup("2026-01-01")).lastModified().toSecsSinceEpoch(), old_time.toSecsSinceEpoch());

    // Without this the load would answer from the cache and not show that the store has the key.
    cq::set_credential_store(store_);  // a later run
    EXPECT_EQ(cq::load_settings()["mintway_api_key"], key.toStdString());
    EXPECT_TRUE(notices.isEmpty()) << notices.join('\n').toStdString();  // nothing to tell
}

// The counterpart of the move: an older file is neither read nor renamed once there is a settings
// file.
TEST_F(Settings, SettingsFileInPlaceLeavesTheOlderFileAlone)
{
    write_config(R"({"common_prompt": "当前"})");
    write_bytes(QDir(program_dir()).filePath("generation_settings.json"), R"({"common_prompt": "旧"})");
    EXPECT_EQ(cq::load_settings()["common_prompt"], "当前");
    EXPECT_TRUE(QFileInfo::exists(QDir(program_dir()).filePath("generation_settings.json")));
}

class KeyStoreDown : public Settings, public ::testing::WithParamInterface<cq::CredentialStatus> {};

// If the store cannot take the key, the clear-text copy in the file is the only one. It has to
// stay usable and survive saves, yet never spread into a backup.
TEST_P(KeyStoreDown, OlderFileKeyStaysReadableAndOutOfBackups)
{
    store_->fail_with(GetParam());
    const QByteArray original = R"({"mintway_api_key": "sk-file", "prompt_font_size": 18})";
    write_config(original);
    EXPECT_EQ(cq::load_settings()["mintway_api_key"], "sk-file");

    // The user hears once that the key is still in clear text, and where; a
    // notice raised before the window's handler exists waits for it.
    QStringList notices;
    cq::set_key_store_notice_handler([&notices](const QString& text) { notices << text; });
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("仍以明文保存"))) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains(QDir::toNativeSeparators(config()))) << notices[0].toStdString();
    cq::load_settings();
    EXPECT_EQ(notices.size(), 1);
    // The failed move leaves the file byte for byte as it was.
    EXPECT_EQ(read_bytes(config()), original);

    set_today("2026-01-05");
    ASSERT_TRUE(cq::ensure_daily_backup());
    // The backup is not a plain copy in this case: the key is left out and the other settings are
    // kept.
    EXPECT_FALSE(read_bytes(backup("2026-01-05")).contains("sk-file"));
    EXPECT_EQ(cq::read_json_utf8(backup("2026-01-05"))["prompt_font_size"], 18);

    cq::save_settings(parse(R"({"prompt_font_size": 20})"));  // the key is not lost by a save
    // A save normally writes no key; here dropping it would lose the user's only copy.
    EXPECT_EQ(config_json()["mintway_api_key"], "sk-file");
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(cq::load_settings()["mintway_api_key"], "sk-file");

    // Only for an unreachable store, because clearing raises when the store refuses.
    if (GetParam() == cq::CredentialStatus::Unavailable) {
        cq::clear_gateway_key();  // clearing also removes the clear-text copy
        EXPECT_FALSE(config_json().contains("mintway_api_key"));
        EXPECT_EQ(cq::load_settings()["mintway_api_key"], "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyStoreDown,
                         ::testing::Values(cq::CredentialStatus::Unavailable, cq::CredentialStatus::Refused),
                         [](const auto& param_info) {
                             // Gives the two cases readable names in place of their index.
                             return param_info.param == cq::CredentialStatus::Unavailable ? std::string("unavailable")
                                                                                          : std::string("refused");
                         });

// Once a key is in the store, the copy in the file is out of date and has to go, while the rest of
// the file stays.
TEST_F(Settings, StoredKeyRetiresAStaleClearTextCopy)
{
    store_->fail_with(cq::CredentialStatus::Unavailable);
    write_config(R"({"mintway_api_key": "sk-file", "prompt_font_size": 18})");
    EXPECT_EQ(cq::load_settings()["mintway_api_key"], "sk-file");
    // The store works again, but the key from the file has not been moved; only setting a new one
    // does away with it.
    store_->fail_with(cq::CredentialStatus::Ok);  // the store is back
    cq::set_gateway_key(QStringLiteral("sk-new"));
    EXPECT_FALSE(config_json().contains("mintway_api_key"));
    EXPECT_EQ(config_json()["prompt_font_size"], 18);
    EXPECT_EQ(cq::load_settings()["mintway_api_key"], "sk-new");
}

// Lets a held store answer after a while if the test did not: a GUI thread
// caught waiting for the store then fails its checks instead of hanging.
class ReleaseLater {
public:
    // The thread starts in the initialiser and uses the other members at once, so they must be
    // constructed before it.
    explicit ReleaseLater(std::shared_ptr<cq::MemoryCredentialStore> store)
        : thread_([this, store] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The condition is checked before and after each wake-up, so a notice sent before
              // the wait begins is not missed. After five seconds the wait ends in any case.
              cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; });
              store->release();
          })
    {}
    // Ends the wait early and joins, so a test that passes does not spend the five seconds and the
    // thread never outlives the members it uses.
    ~ReleaseLater()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    // Has to stay the last member: members are constructed in order of declaration, and the thread
    // reads the three above.
    std::thread thread_;
};

// A store that keeps its answer back, as one waiting for its unlock prompt:
// the GUI thread reads and writes the settings meanwhile without waiting,
// and the key is in once the store answers, asked for once.
TEST_F(Settings, TheGuiThreadNeverWaitsForTheStore)
{
    store_->store(QStringLiteral("sk-stored"));
    cq::set_credential_store(store_);
    // Happens before the store is held and does not ask for the key, as the single read counted
    // later shows.
    cq::save_settings(parse(R"({"common_prompt": "x"})"));

    store_->hold();
    ReleaseLater safety(store_);
    QObject receiver;
    // Stays empty until the callback has run, which tells a late answer from one with empty
    // settings.
    std::optional<Json> read;
    cq::load_settings_later(&receiver, [&](const Json& settings) { read = settings; });
    // Runs the event loop until the request has really reached the store; the checks below would
    // prove nothing before that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store_->waiting() == 1; }));
    // While the read is out the key counts as unknown, and asking for it gives an empty text at
    // once instead of waiting.
    EXPECT_FALSE(cq::gateway_key_known());
    EXPECT_EQ(cq::gateway_key(), QString());
    EXPECT_EQ(cq::load_settings()["common_prompt"], "x");
    cq::save_settings(parse(R"({"common_prompt": "y"})"));
    EXPECT_EQ(store_->waiting(), 1);  // all of it while the store had not answered
    EXPECT_FALSE(read);
    store_->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return read.has_value(); }));
    EXPECT_EQ((*read)["mintway_api_key"], "sk-stored");
    // The callback sees the "y" saved after it was asked for, so it is not given settings read at
    // the time of the request.
    EXPECT_EQ((*read)["common_prompt"], "y");
    EXPECT_TRUE(cq::gateway_key_known());
    EXPECT_EQ(cq::gateway_key(), QStringLiteral("sk-stored"));
    EXPECT_EQ(store_->reads(), 1);

    // A key being stored by a worker: the settings read and written on the
    // GUI thread meanwhile keep the key as it was until the store answers.
    store_->hold();
    ReleaseLater second_safety(store_);
    // Setting a key waits for the store, so it needs a thread of its own here.
    std::thread saver([] { cq::set_gateway_key(QStringLiteral("sk-new")); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return store_->waiting() == 1; }));
    EXPECT_EQ(cq::load_settings()["mintway_api_key"], "sk-stored");
    cq::save_settings(parse(R"({"common_prompt": "z"})"));
    // One call is waiting, the worker's; neither the load nor the save has joined it.
    EXPECT_EQ(store_->waiting(), 1);
    store_->release();
    // Only after the join is it certain that the new key has been taken into the cache.
    saver.join();
    EXPECT_EQ(cq::gateway_key(), QStringLiteral("sk-new"));
    EXPECT_EQ(store_->secret(), QStringLiteral("sk-new"));
}

// What needs the key while the first read is still out waits for that read
// (off the GUI thread) instead of taking the key as "": it runs once the key
// is in, with the key, in the order it asked (a dialog's hint before a later
// press), and not for a receiver gone meanwhile; with no read under way it
// runs at once.
TEST_F(Settings, WhatNeedsTheKeyWaitsForTheReadUnderWay)
{
    store_->store(QStringLiteral("sk-stored"));
    cq::set_credential_store(store_);
    QObject receiver;
    QStringList seen;
    cq::when_gateway_key_read(&receiver, [&] { seen << QStringLiteral("at once"); });
    // Checked without running the event loop, so the call must have happened inside
    // when_gateway_key_read.
    EXPECT_EQ(seen, QStringList{QStringLiteral("at once")});

    // Forgets the key that is known by now, so that the next request has to read it again.
    cq::set_credential_store(store_);
    store_->hold();
    ReleaseLater safety(store_);
    // Starts the read that the calls below have to wait for; its own result is of no interest
    // here.
    cq::load_settings_later(&receiver, [](const Json&) {});
    EXPECT_TRUE(cq::gateway_key_being_read());
    cq::when_gateway_key_read(&receiver, [&] { seen << cq::gateway_key(); });
    auto gone = std::make_unique<QObject>();
    cq::when_gateway_key_read(gone.get(), [&] { seen << QStringLiteral("gone"); });
    for (int i = 0; i < 20; ++i)
        cq::when_gateway_key_read(&receiver, [&seen, i] { seen << QString::number(i); });
    // Destroyed while its call is still waiting, so that call must be dropped.
    gone.reset();
    // Gives calls that come too early the chance to run and be seen.
    QTest::qWait(50);
    EXPECT_EQ(seen.size(), 1);
    store_->release();
    // One entry from before, one with the key and twenty numbers make 22. A call for the destroyed
    // receiver would stand at index 2 and upset the comparison below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 22; }));
    EXPECT_EQ(seen[1], QStringLiteral("sk-stored"));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(seen[i + 2], QString::number(i));
    EXPECT_FALSE(cq::gateway_key_being_read());
    // The many waiting calls share one read of the store.
    EXPECT_EQ(store_->reads(), 1);
}

// A store that gave no answer to the read (not reached, or silent until its
// time-out) leaves the key unknown, which is not "none stored"; a caller that
// tells the user itself that a key lives in memory only gets no notice too.
TEST_F(Settings, AStoreThatDidNotAnswerIsNoStoreWithoutAKey)
{
    const struct {
        const char* what;
        // The last case has a key stored that cannot be read, so the empty answer there does not
        // mean that there is none.
        std::optional<QString> stored;
        cq::CredentialStatus status;
        bool answered;
    } cases[] = {
        {"a key stored", QStringLiteral("sk-stored"), cq::CredentialStatus::Ok, true},
        {"none stored", std::nullopt, cq::CredentialStatus::Ok, true},
        {"no answer", QStringLiteral("sk-stored"), cq::CredentialStatus::Unavailable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = std::make_shared<cq::MemoryCredentialStore>(c.stored);
        store->fail_with(c.status);
        cq::set_credential_store(store);
        // Before anything has been asked there is no failure to report, so the answer counts as
        // given.
        EXPECT_TRUE(cq::gateway_key_store_answered());  // nothing asked yet
        // An empty text comes back both for no key and for no answer; gateway_key_store_answered
        // is what tells them apart.
        EXPECT_EQ(cq::gateway_key(), c.answered ? c.stored.value_or(QString()) : QString());
        EXPECT_EQ(cq::gateway_key_store_answered(), c.answered);
    }

    QStringList notices;
    cq::set_key_store_notice_handler([&notices](const QString& text) { notices << text; });
    // Still the unreachable store from the last case. The result true means that the key is held
    // in memory only and that the caller has to tell the user.
    EXPECT_TRUE(cq::store_gateway_key_telling_caller(QStringLiteral("sk-memory")));
    EXPECT_EQ(cq::gateway_key(), QStringLiteral("sk-memory"));
    cq::set_gateway_key(QStringLiteral("sk-memory-2"));  // told once per run: it was
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(cq::key_in_memory_only_text().contains(QStringLiteral("本次运行")));
    cq::set_credential_store(store_);
    // With a working store the key is kept there and the caller has nothing to tell.
    EXPECT_FALSE(cq::store_gateway_key_telling_caller(QStringLiteral("sk-kept")));
    EXPECT_EQ(store_->secret(), QStringLiteral("sk-kept"));
}

// The platform store behind the settings, inside the test session's keyring.
TEST_F(Settings, KeyRoundTripThroughThePlatformStore)
{
    // The random part of the name keeps the test away from entries of the real program and of
    // other runs.
    auto keychain = std::make_shared<cq::KeychainCredentialStore>(
        QStringLiteral("Cinequill-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces),
        QStringLiteral("mintway_api_key"), std::chrono::seconds(10));
    // Decides whether the test can run at all. Only an unreachable store skips it; a refusal fails
    // it, and under a fresh name no key may be found.
    const cq::CredentialReply probe = keychain->read();
    if (probe.status == cq::CredentialStatus::Unavailable)
        GTEST_SKIP() << "no Secret Service answers: " << probe.error.toStdString();
    ASSERT_EQ(probe.status, cq::CredentialStatus::NotFound);

    cq::set_credential_store(keychain);
    cq::save_settings(parse(R"({"common_prompt": "x"})"));
    cq::set_gateway_key(QStringLiteral("sk-真实-密钥"));
    cq::set_credential_store(keychain);  // forget the cached key: the next load asks the store
    EXPECT_EQ(cq::load_settings()["mintway_api_key"], "sk-真实-密钥");
    EXPECT_FALSE(read_bytes(config()).contains(QStringLiteral("sk-真实-密钥").toUtf8()));

    // Also removes the entry made by this run from the keyring.
    cq::clear_gateway_key();
    EXPECT_EQ(keychain->read().status, cq::CredentialStatus::NotFound);
}

}  // namespace
