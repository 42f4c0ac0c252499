/*
 * Decides which language models the gateway provider offers and whether a model takes images. The
 * offer comes from saved entries, else saved ids, else a built-in pool, and is thinned to the
 * newest version of each model family. Image support is settled by a chain from recorded refusals
 * through fixed tables and saved flags to the description text and, last, patterns on the id. The
 * same text and pattern tests turn gateway records into the saved entries, so a later lookup reads
 * back what the fetch decided. Providers without dynamic models answer from their configuration
 * row instead.
 */
#include "gateway/openrouter_models.h"

#include "gateway/llm_api.h"
#include "gateway/mintway_api.h"
#include "gateway/model_cache.h"

#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace cq::openrouter_models {
namespace {

// The tables below are read by the background model fetch, which may still
// run while the process exits: they are created once and never destroyed.

const QRegularExpression& token_separator()
{
    // Knows lower-case letters only, so ids must be lowered before the split; capitals would count
    // as separators. A separator at either end of an id leaves an empty token there.
    static const auto* re = new QRegularExpression(QStringLiteral("[^a-z0-9]+"));
    return *re;
}

const QRegularExpression& variant_suffix()
{
    // Anchored at the end and repeatable: ":free:batch" is matched whole, while "a:free-b" doesn't
    // match.
    static const auto* re =
        new QRegularExpression(QStringLiteral("(:(free|batch))+$"), QRegularExpression::CaseInsensitiveOption);
    return *re;
}

QString without_variant_suffix(const QString& lower_id)
{
    QString out = lower_id;
    out.remove(variant_suffix());
    return out;
}

const QRegularExpression& digit_run()
{
    static const auto* re = new QRegularExpression(QStringLiteral("[0-9]+"));
    return *re;
}

// A digit run as text without leading zeros ("0813" -> "813", "000" -> "0").
QString strip_leading_zeros(const QString& digits)
{
    int i = 0;
    while (i + 1 < digits.size() && digits[i] == QLatin1Char('0'))
        ++i;
    return digits.mid(i);
}

// Numeric order of two digit texts without leading zeros.
int compare_numbers(const QString& a, const QString& b)
{
    // Without leading zeros the longer text is the larger number, so "9" comes before "10".
    // Comparing texts of equal length digit by digit avoids an integer conversion that a long run
    // could overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// The element's id: a map's text `id`, or the string itself; "" otherwise.
QString element_id(const Json& element)
{
    if (element.is_string())
        return qs(element.get<std::string>());
    if (element.is_object())
        return json_str(element, "id");
    return QString();
}

// QString's own < compares UTF-16 units, which would put characters stored as surrogate pairs
// before those from U+E000 to U+FFFF.
bool id_less(const QString& a, const QString& b)
{
    // Code-point order: UTF-8 bytes sort the way code points do.
    return a.toUtf8() < b.toUtf8();
}

bool equals_ci(const QString& a, const QString& b)
{
    return a.toLower() == b.toLower();
}

bool contains_any(const QString& text, std::initializer_list<const char*> pieces)
{
    for (const char* p : pieces)
        if (text.contains(QString::fromUtf8(p)))
            return true;
    return false;
}

// The first number of a text, as "is it greater than 0"; nothing without digits.
std::optional<bool> first_number_positive(const QString& value)
{
    // With Unicode properties \d also matches digits such as the full-width ones, and digitValue
    // below reads them. Looking for one digit above zero needs no conversion: "10" is positive by
    // its 1, "00" is not.
    static const auto* re =
        new QRegularExpression(QStringLiteral("\\d+"), QRegularExpression::UseUnicodePropertiesOption);
    const auto m = re->match(value);
    if (!m.hasMatch())
        return std::nullopt;
    for (const QChar c : m.captured(0))
        if (c.digitValue() > 0)
            return true;
    return false;
}

// Lines the way text tools split them (\n, \r\n, \r and the other breaks).
QStringList split_lines(const QString& text)
{
    // \r\n stands first in the alternation so that it counts as one break; otherwise it would
    // leave an empty line between the two characters.
    static const auto* re = new QRegularExpression(
        QStringLiteral("\\r\\n|[\\n\\r\\x{000B}\\x{000C}\\x{001C}\\x{001D}\\x{001E}\\x{0085}\\x{2028}\\x{2029}]"));
    return text.split(*re);
}

// One examined description line: decided, or nothing.
std::optional<bool> line_supports_image(const QString& line)
{
    if (contains_any(line, {"最大输入", "图片数", "图像数"})) {
        // Without a separator the whole line is the value. Separators are tried by kind, not by
        // position, so a colon wins over an earlier space: "图片数 上限: 4" leaves "4".
        QString value = line;
        for (const char* sep : {"：", ":", " "}) {
            const QString s = QString::fromUtf8(sep);
            const int at = line.indexOf(s);
            if (at >= 0) {
                value = trim_unicode(line.mid(at + s.size()));
                break;
            }
        }
        // Refusal words are tested before the number, so a value like "不支持 (5)" is a no despite
        // its digit.
        if (contains_any(value, {"不支持", "无", "--", "n/a", "none", "not"}))
            return false;
        return first_number_positive(value);
    }
    // Captures what follows the colon in a line such as "maximum input images: 4". The pattern is
    // case-sensitive and relies on the caller having lowered the text.
    static const auto* re = new QRegularExpression(
        QStringLiteral(
            "max(?:imum)?\\s+(?:input\\s+)?(?:image|images|picture|pictures)(?:\\s+files?)?\\s*[:：]\\s*(.+)"),
        QRegularExpression::UseUnicodePropertiesOption);
    const auto m = re->match(line);
    if (!m.hasMatch())
        return std::nullopt;
    const QString value = trim_unicode(m.captured(1));
    if (contains_any(value, {"not supported", "not support", "n/a", "none", "no", "--", "-", "unsupported"}))
        return false;
    // A value without digits leaves the line undecided, and the caller goes on to the next line.
    return first_number_positive(value);
}

// Patterns are searched anywhere in a lowered id. The \b marks keep short names from matching
// inside longer words: "\\bvl\\b" fits "qwen-vl-max" but not "internvl", which therefore has its
// own pattern.
const std::vector<QRegularExpression>& image_id_patterns()
{
    static const auto* patterns = [] {
        auto* out = new std::vector<QRegularExpression>();
        for (const char* p :
             {"\\bvl\\b",     "vision",   "visual",       "multimodal", "pixtral",    "gpt-4o",      "gpt-4\\.5",
              "gpt-4-turbo",  "claude-3", "claude-3\\.5", "claude-4",   "\\bgrok\\b", "gemini",      "qwen-vl",
              "qwen2\\.5-vl", "qwen-max", "internvl",     "llava",      "kimi-k2",    "kimi-k2\\.5", "kimi-k1\\.5"})
            out->emplace_back(QString::fromLatin1(p), QRegularExpression::UseUnicodePropertiesOption);
        return out;
    }();
    return *patterns;
}

// The returned pointer stays valid for the life of the process, since the pool is neither changed
// nor freed.
const PoolModel* pool_model(const QString& model_id)
{
    for (const PoolModel& m : DEFAULT_MINTWAY_MODELS())
        if (equals_ci(m.id, model_id))
            return &m;
    return nullptr;
}

bool is_known_non_image(const QString& model_id)
{
    return KNOWN_NON_IMAGE_MODELS().count(model_id.toLower()) > 0;
}

QStringList ids_of(const Json& models)
{
    QStringList out;
    for (const Json& m : models)
        out << element_id(m);
    return out;
}

}  // namespace

const std::vector<PoolModel>& DEFAULT_MINTWAY_MODELS()
{
    // The flag is the image answer for the id, used by model_supports_image once the refusal list
    // and the non-image set have passed the model.
    static const auto* pool = new std::vector<PoolModel>{
        {QStringLiteral("thinkingmachines/inkling"), false},
        {QStringLiteral("x-ai/grok-4.20"), true},
        {QStringLiteral("moonshotai/kimi-k3"), true},
        {QStringLiteral("z-ai/glm-5.3"), false},
        {QStringLiteral("qwen/qwen3.8-max"), true},
        {QStringLiteral("google/gemini-3.7-flash"), true},
        {QStringLiteral("deepseek/deepseek-v4-pro-0813"), false},
    };
    return *pool;
}

const std::set<QString>& KNOWN_NON_IMAGE_MODELS()
{
    static const auto* ids = [] {
        auto* out = new std::set<QString>();
        // Ids are lowered on insertion because lookups lower theirs; a mixed-case spelling would
        // otherwise never be found. The whole id must match: "kimi-k3" doesn't cover
        // "moonshotai/kimi-k3".
        for (const char* id : {"thinkingmachines/inkling",
                               "z-ai/glm-5.3",
                               "deepseek/deepseek-v4-pro-0813",
                               "kimi-k3",
                               "MiniMax-M3",
                               "DeepSeek-V3.2",
                               "qwen/qwen3.8-27b",
                               "minimax/minimax-01",
                               "minimax/minimax-m3",
                               "nex-agl/nex-n2-pro",
                               "z-ai/glm-5.3-flash",
                               "morph/morph-v3-fast",
                               "nex-agl/nex-n2-mini",
                               "morph/morph-v3-large",
                               "z-ai/glm-5.3-flash-9b",
                               "deepseek/deepseek-v3.2",
                               "minimax/minimax-01-chat",
                               "minimax/minimax-m3-chat",
                               "moonshotai/kimi-k2.7-code",
                               "deepseek/deepseek-chat-v3-2",
                               "deepseek/deepseek-v3.2-chat",
                               "anthracite-org/magnum-v4-72b",
                               "mistralai/voxtral-small-2507",
                               "mistralai/mixtral-8x22b-instruct",
                               "anthracite-org/magnum-v4-72b-chat"})
            out->insert(QString::fromLatin1(id).toLower());
        return out;
    }();
    return *ids;
}

const QStringList& NON_LLM_ID_KEYWORDS()
{
    // These are compared with whole tokens, not substrings: "image" turns away "gpt-image-1" but
    // not an id with the token "imagery".
    static const auto* words =
        new QStringList{"image", "dall",       "flux",   "diffusion", "sdxl",  "tts",   "speech",   "audio",
                        "voice", "whisper",    "video",  "veo",       "sora",  "kling", "seedance", "wanx",
                        "embed", "moderation", "rerank", "lyria",     "music", "guard", "safety",   "ocr"};
    return *words;
}

const QStringList& FAMILY_NOISE_WORDS()
{
    // The words serve two places: they drop out of the family key, which puts a preview in the
    // same family as its release, and they set the stability in the version key to -1.
    static const auto* words = new QStringList{"rc", "exp", "beta", "alpha", "latest", "preview", "experimental"};
    return *words;
}

QStringList _id_tokens(const QString& model_id)
{
    return model_id.toLower().split(token_separator());
}

bool _has_variant_suffix(const QString& model_id)
{
    return variant_suffix().match(model_id).hasMatch();
}

bool is_language_model_id(const QString& model_id)
{
    if (model_id.isEmpty())
        return false;
    const QStringList& keywords = NON_LLM_ID_KEYWORDS();
    for (const QString& token : _id_tokens(model_id))
        if (keywords.contains(token))
            return false;
    return true;
}

QString model_family_key(const QString& model_id)
{
    QStringList kept;
    // Digits are cut from each token before empty tokens are dropped, so version numbers vanish
    // whether they stand alone or not: "google/gemini-3.7-flash" gives "google/gemini/flash" and
    // "qwen/qwen3.8-max" gives "qwen/qwen/max".
    for (QString token : without_variant_suffix(model_id.toLower()).split(token_separator())) {
        token.remove(digit_run());
        if (!token.isEmpty() && !FAMILY_NOISE_WORDS().contains(token))
            kept << token;
    }
    return kept.join(QLatin1Char('/'));
}

// A later field counts only while all earlier ones tie. Version parts are compared as numbers from
// the left, and when one version is the start of the other, the shorter is smaller: {4} comes
// before {4, 20}.
bool VersionKey::operator<(const VersionKey& other) const
{
    const size_t n = std::min(version.size(), other.version.size());
    for (size_t i = 0; i < n; ++i)
        if (const int c = compare_numbers(version[i], other.version[i]); c != 0)
            return c < 0;
    if (version.size() != other.version.size())
        return version.size() < other.version.size();
    if (stability != other.stability)
        return stability < other.stability;
    if (created != other.created)
        return created < other.created;
    return brevity < other.brevity;
}

// Derived from <, so a field added to the ordering is covered here as well.
bool VersionKey::operator==(const VersionKey& other) const
{
    return !(*this < other) && !(other < *this);
}

VersionKey _version_preference_key(const Json& model)
{
    const QString id = element_id(model);
    const QString base = without_variant_suffix(id.toLower());
    VersionKey key;
    // Each digit run counts as a version part, dates included: "deepseek/deepseek-v4-pro-0813"
    // gives {4, 813}.
    auto it = digit_run().globalMatch(base);
    while (it.hasNext())
        key.version.push_back(strip_leading_zeros(it.next().captured(0)));
    for (const QString& token : base.split(token_separator()))
        if (FAMILY_NOISE_WORDS().contains(token)) {
            key.stability = -1;
            break;
        }
    // A plain string carries no creation time and gets 0, the same as a map without the field.
    key.created = model.is_object() ? json_double(model, "created", 0.0) : 0.0;
    // Negated so that the shorter id has the larger key and wins when all else ties. The length is
    // in code points and covers the full id.
    key.brevity = -static_cast<int>(id.toUcs4().size());
    return key;
}

Json latest_version_models(const Json& models)
{
    struct Choice {
        Json element;
        QString id;
        VersionKey key;
    };
    // chosen holds the best element of each family so far, and by_family its index there. An index
    // stays valid when the vector grows; a pointer wouldn't.
    std::vector<Choice> chosen;
    std::map<QString, size_t> by_family;
    if (models.is_array()) {
        for (const Json& element : models) {
            const QString id = element_id(element);
            // Variants are dropped outright, not folded into their base: if only "a/b:free" is
            // listed, that family is missing from the result.
            if (id.isEmpty() || !is_language_model_id(id) || _has_variant_suffix(id))
                continue;
            const QString family = model_family_key(id);
            VersionKey key = _version_preference_key(element);
            const auto found = by_family.find(family);
            if (found == by_family.end()) {
                by_family.emplace(family, chosen.size());
                chosen.push_back({element, id, std::move(key)});
            } else if (chosen[found->second].key < key) {
                // Only a strictly greater key replaces, so on a full tie the first listed stays.
                // "x-ai/grok-4.20" takes the place of "x-ai/grok-4.5", because 20 is above 5.
                chosen[found->second] = {element, id, std::move(key)};
            }
        }
    }
    // The result is ordered by id, whatever order the input or the replacements had.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const Choice& a, const Choice& b) { return id_less(a.id, b.id); });
    Json out = Json::array();
    for (Choice& c : chosen)
        out.push_back(std::move(c.element));
    return out;
}

QStringList get_models(const QString& provider, const Json& settings)
{
    const auto& row = llm_api::get_provider_config(provider);
    if (!row.dynamic_models)
        return row.models;

    // The saved entries are used as soon as one of them has an id, even if the filter in
    // latest_version_models then leaves none of them.
    const Json& entries = json_array(settings, "mintway_models");
    Json maps = Json::array();
    bool has_id = false;
    for (const Json& e : entries)
        if (e.is_object()) {
            maps.push_back(e);
            has_id = has_id || !json_str(e, "id").isEmpty();
        }
    if (has_id)
        return ids_of(latest_version_models(maps));

    const Json& llm_ids = json_array(settings, "mintway_models_llm");
    if (!llm_ids.empty()) {
        // Wrapping gives the ids the same shape as entries. With no "created" field, equal
        // versions are decided by stability and then by length.
        Json wrapped = Json::array();
        for (const Json& id : llm_ids)
            if (id.is_string() && !id.get<std::string>().empty())
                wrapped.push_back(Json{{"id", id}});
        return ids_of(latest_version_models(wrapped));
    }

    // Reached when the settings hold neither list, as before a first successful fetch, so the
    // offer isn't empty.
    Json pool = Json::array();
    for (const PoolModel& m : DEFAULT_MINTWAY_MODELS())
        pool.push_back(Json{{"id", ss(m.id)}});
    return ids_of(latest_version_models(pool));
}

bool model_supports_image(const QString& provider, const QString& model_id, const Json& settings)
{
    const auto& row = llm_api::get_provider_config(provider);
    if (!row.dynamic_models)
        return row.supports_image;
    if (model_id.isEmpty())
        return false;
    // Comes before the tables and flags below, so a model listed here is refused even when the
    // pool or its saved entry says yes.
    for (const Json& refused : json_array(settings, "image_unsupported_models"))
        if (refused.is_string() && equals_ci(qs(refused.get<std::string>()), model_id))
            return false;
    if (is_known_non_image(model_id))
        return false;
    if (const PoolModel* m = pool_model(model_id))
        return m->image;
    // The first entry with this id decides: a missing or falsy "image" is a no, and its
    // description isn't consulted.
    for (const Json& e : json_array(settings, "mintway_models"))
        if (e.is_object() && equals_ci(json_str(e, "id"), model_id)) {
            const Json* flag = json_find(e, "image");
            return flag && json_truthy(*flag);
        }
    // Only ids without a saved entry get here, so the description can come only from the model
    // cache.
    if (const auto decided = _description_supports_image(get_model_description(provider, model_id, settings)))
        return *decided;
    return _heuristic_supports_image(model_id);
}

std::optional<bool> _description_supports_image(const QString& description)
{
    if (description.isEmpty())
        return std::nullopt;
    const QString text = description.toLower();
    // Lines that mention images are examined first, and the first one that decides settles the
    // matter. The phrases below are searched in the whole text only when no line did.
    for (const QString& raw : split_lines(text)) {
        if (!contains_any(raw, {"图片", "图像", "image", "images", "vision"}))
            continue;
        if (const auto decided = line_supports_image(trim_unicode(raw)))
            return decided;
    }
    const bool positive =
        contains_any(text, {"支持图片输入", "支持图像输入", "支持图片", "支持图像", "max input images",
                            "maximum input images", "max image", "vision", "multimodal", "多模态"});
    const bool negative =
        contains_any(text, {"不支持图片", "不支持图像", "不支持图片输入", "不支持图像输入", "not support image",
                            "image input not supported", "does not support image", "no image input", "image input: no",
                            "image input: none"});
    // When phrases of both kinds occur, neither wins and the question is left to the caller.
    if (negative && !positive)
        return false;
    if (positive && !negative)
        return true;
    return std::nullopt;
}

bool _heuristic_supports_image(const QString& model_id)
{
    const QString id = model_id.toLower();
    if (id.isEmpty())
        return false;
    for (const QRegularExpression& re : image_id_patterns())
        if (re.match(id).hasMatch())
            return true;
    return false;
}

QString get_model_description(const QString& provider, const QString& model_id, const Json& settings)
{
    Q_UNUSED(provider);
    if (model_id.isEmpty())
        return QString();
    for (const Json& e : json_array(settings, "mintway_models")) {
        // Ids must match exactly here, case included, unlike in model_supports_image.
        if (!e.is_object() || json_str(e, "id") != model_id)
            continue;
        // A blank description doesn't end the search; later entries and then the model cache are
        // still asked.
        const QString description = trim_unicode(json_str(e, "description"));
        if (!description.isEmpty())
            return description;
    }
    // The pool carries no descriptions; the model cache may.
    try {
        return model_cache::get_model_description_by_id(model_id);
    } catch (const std::exception&) {
        return QString();
    }
}

// A boolean from the gateway ends the question. Otherwise the id must fit a pattern before the
// description is read, so the text can confirm or withdraw support but not grant it to an id that
// fits none.
bool _record_supports_image(const Json& record)
{
    if (const Json* flag = json_find(record, "supports_image"); flag && flag->is_boolean())
        return flag->get<bool>();
    const QString id = json_str(record, "id");
    if (!_heuristic_supports_image(id))
        return false;
    if (const auto decided = _description_supports_image(trim_unicode(json_str(record, "description"))))
        return *decided;
    // The text was undecided, so the table has the last word: "moonshotai/kimi-k2.7-code" fits the
    // pattern "kimi-k2" but is listed there, which makes it a no.
    return !is_known_non_image(id);
}

Json llm_model_entry(const Json& record)
{
    const QString id = json_str(record, "id");
    QString name = json_str(record, "display_name");
    if (name.isEmpty())
        name = id;
    // The image answer is computed now and stored, so later lookups needn't repeat the tests.
    // "created" is written as 0, so saved entries never differ by age in the version order.
    return Json{{"id", ss(id)},
                {"name", ss(name)},
                {"image", _record_supports_image(record)},
                {"context", json_int(record, "context_length", 0)},
                {"created", 0},
                {"description", ss(trim_unicode(json_str(record, "description")))}};
}

// A reply that is neither a list nor a map gives an empty list, so callers can loop without a
// check and see it as no models.
Json _reply_records(const Json& reply)
{
    if (reply.is_array())
        return reply;
    if (reply.is_object())
        return json_array(reply, "data");
    return Json::array();
}

// Unlike the background fetch, this stores nothing and lets exceptions reach the caller, who also
// waits for the reply.
Json fetch_mintway_models(const QString& api_key, const QString& base_url, bool use_proxy, double timeout)
{
    Q_UNUSED(use_proxy);
    mintway_api::CallOptions o;
    // An empty argument leaves the default of CallOptions in force.
    if (!base_url.isEmpty())
        o.base_url = base_url;
    if (!api_key.isEmpty())
        o.api_key = api_key;
    o.timeout = timeout;
    const Json records = _reply_records(mintway_api::v1_models({QStringLiteral("llm")}, o));
    std::vector<Json> entries;
    for (const Json& r : records) {
        const QString id = json_str(r, "id");
        if (!r.is_object() || id.isEmpty() || id.startsWith(QLatin1Char('~')))
            continue;
        entries.push_back(llm_model_entry(r));
    }
    // Being stable, the sort keeps records with the same id in the gateway's order; duplicates
    // aren't removed.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Json& a, const Json& b) { return id_less(json_str(a, "id"), json_str(b, "id")); });
    Json out = Json::array();
    for (Json& e : entries)
        out.push_back(std::move(e));
    return out;
}

const QStringList& OPENROUTER_REASONING_POOL()
{
    // A plain static, destroyed at exit unlike the tables above, so a thread that may outlive the
    // exit must not read it.
    static const QStringList pool = {
        QStringLiteral("openai/gpt-5.6-sol"),      QStringLiteral("x-ai/grok-4.20"),
        QStringLiteral("moonshotai/kimi-k3"),      QStringLiteral("z-ai/glm-5.3"),
        QStringLiteral("qwen/qwen3.8-max"),        QStringLiteral("openai/gpt-5.6-terra"),
        QStringLiteral("google/gemini-3.7-flash"), QStringLiteral("deepseek/deepseek-v4-pro-0813"),
    };
    return pool;
}

}  // namespace cq::openrouter_models
