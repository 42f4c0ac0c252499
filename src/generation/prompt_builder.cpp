/*
 * Turns the JSON records of shots, scenes, camera set-ups, characters and props into prompt texts
 * and lists the picture files that belong to them. RefLines numbers the pictures that are present
 * as @image1, @image2 and so on, and collects their lines and their paths in one pass. A builder
 * gathers its values into a context and asks the template file for its section; without one it
 * writes the built-in text from the same record. For shots, whole views and set-ups the built-in
 * text and the file list come from the same helper, so a change of picture order belongs there.
 */
#include "generation/prompt_builder.h"

#include "data/data_records.h"
#include "data/path_utils.h"
#include "data/prompt_template.h"

#include <QFileInfo>
#include <QSet>

#include <optional>

namespace cq {
namespace {

using prompt_template::get_template_lines;

const QString kNewline = QStringLiteral("\n");

// --- reading records -----------------------------------------------------------

// A value as the builders read it: text, trimmed; absent, null and
// false-looking values (0, "", [], false) are empty.
QString text_of(const Json& v)
{
    // A text of nothing but whitespace is trimmed to an empty one, so the isEmpty tests of the
    // callers treat it as not set.
    return json_truthy(v) ? trim_unicode(value_str(v)) : QString();
}

QString field(const Json& rec, const char* key)
{
    const Json* v = json_find(rec, key);
    return v ? text_of(*v) : QString();
}

QString field_or(const Json& rec, const char* key, const QString& fallback)
{
    const QString v = field(rec, key);
    return v.isEmpty() ? fallback : v;
}

// The first of the keys that holds a non-empty text.
QString first_field(const Json& rec, std::initializer_list<const char*> keys)
{
    for (const char* k : keys) {
        // An empty text does not end the search: with "emotion" blank and "mood" set to "calm",
        // asking for both gives "calm".
        const QString v = field(rec, k);
        if (!v.isEmpty())
            return v;
    }
    return QString();
}

// The list under `key`, or an empty list when it holds anything else.
Json list_of(const Json& rec, const char* key)
{
    const Json* v = json_find(rec, key);
    // The callers loop over the answer without testing its type, so a wrong type has to become an
    // empty list here.
    return (v && v->is_array()) ? *v : Json::array();
}

// The first of two keys that holds a non-empty list.
Json first_list(const Json& rec, const char* key, const char* legacy_key)
{
    // An empty list counts the same as a missing one, so the older key is read whenever the newer
    // one has no entries.
    Json l = list_of(rec, key);
    return l.empty() ? list_of(rec, legacy_key) : l;
}

// A reference picture as a record names it.
struct Ref {
    // May be empty; the function that reads the list or writes the line then puts a fallback name
    // in.
    QString name;
    // Decides whether the picture counts: RefLines passes over a path that is empty or names no
    // valid file.
    QString path;
};

// RoleRef / PropRef: the display name from `name_key`, else `name`, else "未知".
Ref role_or_prop_ref(const Json& entry, const char* name_key)
{
    // An entry that is not an object has neither name nor path. named_refs_of still names it, but
    // without a path it gets no number.
    if (!entry.is_object())
        return {};
    return {first_field(entry, {name_key, "name"}), field(entry, "img_path")};
}

// ReferenceImage of an other-references list; a bare string is its own path.
Ref other_ref(const Json& entry)
{
    static const QString fallback = QStringLiteral("其它参考图");
    return {field_or(entry, "img_name", fallback), trim_unicode(reference_image_path(entry))};
}

// ReferenceImage of a scene's or set-up's images; a bare string has no name.
Ref image_ref(const Json& entry)
{
    return {field(entry, "img_name"), trim_unicode(reference_image_path(entry))};
}

std::vector<Ref> refs_of(const Json& list, Ref (*read)(const Json&))
{
    std::vector<Ref> out;
    for (const Json& e : list) {
        // Numbers, nulls and nested lists are dropped before they reach the reader, which expects
        // a string or an object.
        if (e.is_string() || e.is_object())
            out.push_back(read(e));
    }
    return out;
}

std::vector<Ref> named_refs_of(const Json& list, const char* name_key)
{
    std::vector<Ref> out;
    for (const Json& e : list) {
        Ref r = role_or_prop_ref(e, name_key);
        // The fallback name only shows when the entry has a present picture, since a nameless
        // entry without one is passed over when the lines are written.
        if (r.name.isEmpty())
            r.name = QStringLiteral("未知");
        out.push_back(r);
    }
    return out;
}

bool is_present(const QString& path)
{
    // This test looks at the disk, so the numbering of a prompt can change when a picture file
    // appears or goes between two calls.
    return !path.isEmpty() && is_file_path_valid(path);
}

// Numbers the present references of a job in its fixed order and writes
// their lines; what it numbers is exactly what the job sends.
class RefLines {
public:
    // `first` is above 1 when pictures ahead of this list already have numbers. The paths in
    // `files` then still start at index 0, so the picture with number n stands at n - first.
    explicit RefLines(int first = 1) : next_(first) {}

    // `line(n, k, ref)`: n is the @image number, k the place among the
    // group's present references (from 1). The heading is written above the
    // first present reference only.
    template <typename LineFn>
    void group(const QString& heading, const std::vector<Ref>& refs, LineFn line)
    {
        int k = 0;
        for (const Ref& r : refs) {
            // A missing picture takes neither a number nor a line. Of three references starting at
            // 1 with the second one missing, the first becomes @image1 with k 1, and the third
            // becomes @image2 with k 2.
            if (!is_present(r.path))
                continue;
            // k is still 0 only before the first present picture, so a group with none present
            // writes no heading either.
            if (k == 0 && !heading.isEmpty())
                lines << heading;
            ++k;
            lines << line(next_, k, r);
            // The line and the path are added in the same step as the number moves on; keeping the
            // three together is what makes the numbers agree with the files.
            files << r.path;
            ++next_;
        }
    }

    template <typename LineFn>
    void single(const QString& heading, const QString& path, LineFn line)
    {
        // A group of one, so an empty or missing path is passed over just as in a longer list,
        // heading included.
        group(heading, {Ref{QString(), path}}, [&](int n, int, const Ref&) { return line(n); });
    }

    void others(const Json& item, bool with_heading = true)
    {
        // The number is filled in before the name: a name that happens to contain %1 is then put
        // in last and is not taken for a place to fill.
        group(with_heading ? QStringLiteral("其它参考图：") : QString(),
              refs_of(list_of(item, "other_reference_images"), other_ref),
              [](int n, int, const Ref& r) { return QStringLiteral("@image%1:是 %2；").arg(n).arg(r.name); });
    }

    // The number the next picture would get, for a caller that goes on counting after this list.
    int next() const { return next_; }

    // Headings stand among the lines, so this list can be longer than `files` and the two must not
    // be matched by index.
    QStringList lines;
    QStringList files;

private:
    int next_;
};

void add_role_and_prop_groups(RefLines& refs, const Json& roles, const Json& props)
{
    // People come before props, and the props go on from the number the people ended at. Changing
    // this order renumbers the pictures of both the image and the video prompt of a shot.
    refs.group(QStringLiteral("人物参考图："), named_refs_of(roles, "role_name"), [](int n, int, const Ref& r) {
        return QStringLiteral("@image%1:是人物 %2 的多视角参考图；").arg(n).arg(r.name);
    });
    refs.group(QStringLiteral("物品参考图："), named_refs_of(props, "prop_name"), [](int n, int, const Ref& r) {
        return QStringLiteral("@image%1:是物品 %2 的参考图；").arg(n).arg(r.name);
    });
}

// "{label}{value}；" when the value is set.
void add_if(QStringList& lines, const QString& label, const QString& value, const QString& end = QStringLiteral("；"))
{
    // Label and closing mark go together with the value, so an unset field leaves no bare label in
    // the prompt.
    if (!value.isEmpty())
        lines << label + value + end;
}

void add_text_if(QStringList& lines, const QString& value)
{
    // For free text, which goes in as written, without label or closing mark.
    if (!value.isEmpty())
        lines << value;
}

// The template's lines for a section, joined, or nothing when the file has
// no such section.
std::optional<QString> from_template(const char* section, const Json& context)
{
    // A section that exists but yields no lines still counts as found: the answer is then an empty
    // text, not nullopt, and the built-in text is not used.
    if (auto lines = get_template_lines(QString::fromLatin1(section), context))
        return lines->join(kNewline);
    return std::nullopt;
}

const QString& compass_line()
{
    // Stands in the built-in texts of both the whole view and the special views, so that
    // directions such as the south-east corner mean the same in each.
    static const QString line = QStringLiteral(
        "方位约定：画面一律按上北下南、左西右东理解（图片上方为北、下方为南、左侧为西、右侧为东），所有方位描述与生成均"
        "以此为准；");
    return line;
}

// --- shots -----------------------------------------------------------------------

struct ShotEnv {
    QString period_style, season, weather, time_period, shot_type, scene_name, in_out;
};

// Weather, time of day and shot type have defaults, while the other values stay empty when they
// are not set. The same values feed the template context and the built-in lines, so a template
// sees the defaults too.
ShotEnv shot_env(const Json& shot)
{
    return {field(shot, "Period_style"),
            field(shot, "season"),
            field_or(shot, "weather", QStringLiteral("晴天")),
            field_or(shot, "time_period", QStringLiteral("白天")),
            field_or(shot, "shot_type", QStringLiteral("中景")),
            field(shot, "scene_name"),
            field(shot, "in_out")};
}

void add_env_head(QStringList& lines, const ShotEnv& env)
{
    // Style and season are left out when empty; the three lines after them are written each time,
    // because shot_env has given them a value. An empty shot thus starts with 天气：晴天； then 时段：白天；
    // and 景别：中景；.
    add_if(lines, QStringLiteral("时代风格："), env.period_style);
    add_if(lines, QStringLiteral("季节："), env.season);
    lines << QStringLiteral("天气：%1；").arg(env.weather) << QStringLiteral("时段：%1；").arg(env.time_period)
          << QStringLiteral("景别：%1；").arg(env.shot_type);
}

// Puts in only the five values of the head lines; the scene name and in_out are added by the two
// callers themselves.
void put_env(Json& ctx, const ShotEnv& env)
{
    ctx["period_style"] = ss(env.period_style);
    ctx["season"] = ss(env.season);
    ctx["weather"] = ss(env.weather);
    ctx["time_period"] = ss(env.time_period);
    ctx["shot_type"] = ss(env.shot_type);
}

// The fixed picture order of a shot's image: scene, people, props, the tail frame of the shot
// before, other references. With a scene picture, two people, no props and a tail frame, the tail
// frame is @image4; without the scene picture everything moves down by one and it is @image3.
RefLines final_img_refs(const Json& shot)
{
    RefLines refs;
    const QString scene_name = field(shot, "scene_name");
    refs.single(QStringLiteral("场景参考图："), field(shot, "scene_image_path"), [&](int n) {
        return scene_name.isEmpty() ? QStringLiteral(" @image%1:是场景的参考图；").arg(n)
                                    : QStringLiteral(" @image%1:是场景 %2 的参考图；").arg(n).arg(scene_name);
    });
    add_role_and_prop_groups(refs, first_list(shot, "img_role_list", "role_list"),
                             first_list(shot, "img_prop_list", "prop_list"));
    refs.single(QStringLiteral("上一镜尾帧参考图："), field(shot, "tail_frame_ref_path"),
                [](int n) { return QStringLiteral("@image%1:是上一镜尾帧；").arg(n); });
    refs.others(shot);
    return refs;
}

// The picture order of a shot's video: first frame, people, props, other references. The video
// lists have keys of their own, so a person listed only for the image does not appear here.
RefLines video_refs(const Json& shot)
{
    RefLines refs;
    refs.single(QStringLiteral("场景参考图："), field(shot, "img_file_path"),
                [](int n) { return QStringLiteral(" @image%1:是 首帧图片；").arg(n); });
    add_role_and_prop_groups(refs, first_list(shot, "video_role_list", "role_list_video"),
                             first_list(shot, "video_prop_list", "prop_list_video"));
    refs.others(shot);
    return refs;
}

// The first of the speech keys that is present and not null.
Json _get_speech_list(const Json& shot)
{
    for (const char* k : {"ve_speech_list", "speech_list", "ch_speech_list", "dialogue", "lines"}) {
        const Json* v = json_find(shot, k);
        // A key that holds an empty list ends the search, unlike in first_list: a shot with an
        // empty "ve_speech_list" has no speech even if "dialogue" is filled.
        if (v && !v->is_null())
            return *v;
    }
    return Json::array();
}

Json spoken_line(const QString& speaker, const QString& emotion, const QString& text)
{
    // The emotion with 的 after it is written straight between speaker and 说, so 开心 becomes 开心的.
    // Without an emotion it stays empty, so no lone 的 is left. Templates get the same text under
    // both the suffix and the prefix name.
    const QString suffix = emotion.isEmpty() ? QString() : emotion + QStringLiteral("的");
    return Json{{"speaker", ss(speaker)},
                {"emotion", ss(emotion)},
                {"ch_speech", ss(text)},
                {"emotion_suffix", ss(suffix)},
                {"emotion_prefix", ss(suffix)}};
}

// Brings the forms speech can have in a record down to one list of equal objects, which both the
// template and the built-in text read. A value that is neither text nor list gives no lines.
Json spoken_lines(const Json& shot)
{
    Json out = Json::array();
    const Json value = _get_speech_list(shot);
    // A plain text is one line as a whole, without speaker or emotion; it is not split at line
    // breaks.
    if (value.is_string()) {
        const QString text = text_of(value);
        if (!text.isEmpty())
            out.push_back(spoken_line({}, {}, text));
        return out;
    }
    if (!value.is_array())
        return out;
    static const QSet<QString> unspoken{QStringLiteral("画外音"), QStringLiteral("心理活动"), QStringLiteral("VO")};
    for (const Json& e : value) {
        if (e.is_string()) {
            const QString text = text_of(e);
            if (!text.isEmpty())
                out.push_back(spoken_line({}, {}, text));
        } else if (e.is_object()) {
            // Voice-over and inner thoughts are not spoken on screen and are left out. The type
            // must match one of the three words exactly, so "vo" in small letters stays in.
            if (unspoken.contains(field(e, "type")))
                continue;
            const QString text = first_field(e, {"ch_speech", "speech", "content"});
            // An entry without words is dropped even when it names a speaker, so the prompt has no
            // empty quotation.
            if (!text.isEmpty())
                out.push_back(
                    spoken_line(first_field(e, {"speaker", "role"}), first_field(e, {"emotion", "mood"}), text));
        }
    }
    return out;
}

// Takes one description for each sound, the first of three keys that is set, or the entry itself
// when it is plain text. Entries with none are dropped, so the joined text has no doubled commas.
QStringList sound_descriptions(const Json& shot)
{
    QStringList out;
    for (const Json& e : list_of(shot, "sound_list")) {
        QString d;
        if (e.is_object())
            d = first_field(e, {"sound_desc", "name", "sound_name"});
        else if (e.is_string())
            d = text_of(e);
        if (!d.isEmpty())
            out << d;
    }
    return out;
}

// Works out the video prompt without touching the shot; build_video_prompt stores the result.
// Everything is read into the context first, because a template found for the section replaces the
// whole built-in text, reference lines included.
QString video_prompt_text(const Json& shot, const Json& settings)
{
    const ShotEnv env = shot_env(shot);
    const QString camera_moves = field(shot, "camera_moves");
    const QString video_prompt = field(shot, "video_prompt");
    const QString common = field(settings, "common_prompt");
    const QString negative = field(settings, "negative_prompt");
    const Json speech = spoken_lines(shot);
    const QStringList sounds = sound_descriptions(shot);
    const QString sounds_text = sounds.join(QStringLiteral("，"));

    Json ctx = Json::object();
    const Json* first_frame = json_find(shot, "img_file_path");
    ctx["img_file_path"] = (first_frame && json_truthy(*first_frame)) ? ss(value_str(*first_frame)) : std::string();
    ctx["role_list"] = first_list(shot, "video_role_list", "role_list_video");
    ctx["prop_list"] = first_list(shot, "video_prop_list", "prop_list_video");
    ctx["other_refs"] = list_of(shot, "other_reference_images");
    ctx["next_index"] = 2;
    put_env(ctx, env);
    ctx["camera_moves"] = ss(camera_moves);
    ctx["scene_name"] = ss(env.scene_name);
    ctx["in_out"] = ss(env.in_out);
    ctx["video_prompt"] = ss(video_prompt);
    ctx["speech_items"] = speech;
    ctx["sounds"] = json_text_array(sounds);
    ctx["sounds_text"] = ss(sounds_text);
    ctx["common_prompt"] = ss(common);
    ctx["negative_prompt"] = ss(negative);
    if (auto t = from_template("VIDEO_PROMPT", ctx))
        return *t;

    // Reached only without a template. The reference lines come first, so each @image number is
    // explained before the text that follows.
    QStringList lines = video_refs(shot).lines;
    add_env_head(lines, env);
    add_if(lines, QStringLiteral("运镜："), camera_moves);
    add_if(lines, QStringLiteral("场景："), env.scene_name);
    add_text_if(lines, env.in_out);
    add_text_if(lines, video_prompt);
    for (const Json& s : speech) {
        // Gives lines such as 小明开心的说："你好". For speech without a speaker the line starts at 说.
        lines << json_str(s, "speaker") + json_str(s, "emotion_suffix") + QStringLiteral("说：\"") +
                     json_str(s, "ch_speech") + QStringLiteral("\"");
    }
    // The heading and the sounds are two separate lines, the sounds joined into one; without
    // sounds neither is written.
    if (!sounds.isEmpty())
        lines << QStringLiteral("【音效】") << sounds_text;
    add_text_if(lines, common);
    add_text_if(lines, negative);
    return lines.join(kNewline);
}

// --- scenes ----------------------------------------------------------------------

struct SceneLook {
    QString scene_name, era, design_style, color_palette;
};

SceneLook scene_look(const Json& scene)
{
    return {field(scene, "scene_name"), field(scene, "era"), field(scene, "design_style"),
            field(scene, "color_palette")};
}

void add_scene_lines(QStringList& lines, const SceneLook& s)
{
    add_if(lines, QStringLiteral("场景："), s.scene_name);
    add_if(lines, QStringLiteral("时代："), s.era);
    add_if(lines, QStringLiteral("设计风格："), s.design_style);
    add_if(lines, QStringLiteral("色调："), s.color_palette);
}

// The values that the whole view, the special views and the camera set-ups share; each builder
// adds its own keys to the copy it gets.
Json scene_context(const SceneLook& s, const Json& settings)
{
    return Json{{"scene_name", ss(s.scene_name)},
                {"era", ss(s.era)},
                {"design_style", ss(s.design_style)},
                {"color_palette", ss(s.color_palette)},
                {"common_prompt", ss(field(settings, "common_prompt"))},
                {"negative_prompt", ss(field(settings, "negative_prompt"))}};
}

void add_common_and_negative(QStringList& lines, const Json& settings)
{
    // Comes last in each built-in scene and camera text: the general wishes of the settings, then
    // what to avoid.
    add_text_if(lines, field(settings, "common_prompt"));
    add_text_if(lines, field(settings, "negative_prompt"));
}

// The scene's own pictures first, then its other references. The generated whole view is not among
// them, since this is the list for making it.
RefLines whole_view_refs(const Json& scene)
{
    RefLines refs;
    const QString scene_name = field_or(scene, "scene_name", QStringLiteral("当前场景"));
    refs.group(QStringLiteral("场景参考图："), refs_of(list_of(scene, "images"), image_ref),
               [&](int n, int, const Ref& r) {
                   // This group starts the numbering, so n is also the place in the group, and an
                   // unnamed first picture is called 参考图1.
                   const QString name = r.name.isEmpty() ? QStringLiteral("参考图%1").arg(n) : r.name;
                   // Scene name and picture name are filled in by one call, so a % followed by a
                   // digit in the scene name is not taken for the place of the picture name.
                   return QStringLiteral("@image%1:是场景 %2 的参考图（%3）；").arg(n).arg(scene_name, name);
               });
    refs.others(scene);
    return refs;
}

// The whole view comes from the scene, the other pictures from the set-up; the scene's own images
// and other references are not sent for a camera picture.
RefLines camera_refs(const Json& scene, const Json& camera)
{
    RefLines refs;
    const QString scene_name = field(scene, "scene_name");
    refs.single(QStringLiteral("场景参考图："), field(scene, "whole_view_img_file_path"), [&](int n) {
        return scene_name.isEmpty() ? QStringLiteral(" @image%1:是场景的全景参考图；").arg(n)
                                    : QStringLiteral(" @image%1:是场景 %2 的全景参考图；").arg(n).arg(scene_name);
    });
    refs.group(QStringLiteral("机位参考图："), refs_of(list_of(camera, "images"), image_ref),
               [](int n, int k, const Ref& r) {
                   // The name counts within the group, not over the whole job: when the whole view
                   // is @image1, an unnamed first set-up picture is @image2 but is called 参考图1.
                   const QString name = r.name.isEmpty() ? QStringLiteral("参考图%1").arg(k) : r.name;
                   return QStringLiteral("@image%1:是机位 %2 的参考图；").arg(n).arg(name);
               });
    refs.others(camera);
    return refs;
}

// The prompt of each special view (SCENE_SPECIAL_VIEWS names them).
struct MultiView {
    // Compared with the view type the caller asks for, so it has to match the names used elsewhere
    // for the special views.
    const char* type;
    // Section of the template file that holds the body; it is used only together with the shared
    // header section.
    const char* section;
    bool with_overlooks;  // the default rows add the two 45° views
    // The built-in body, one prompt line for each entry, as UTF-8 text.
    std::vector<const char*> lines;
};

const std::vector<MultiView>& multi_views()
{
    // Only a comma starts a new line of the prompt: neighbouring literals without one are joined,
    // as in the texts broken after "@". The texts call the whole view @image1, so the whole view
    // has to be the first reference. The three views with `true` also mention the two 45°
    // pictures, which is why their default rows include them.
    static const std::vector<MultiView> views{
        {"se_45_overlook",
         "SCENE_SE_45_OVERLOOK",
         false,
         {"请基于参考图@image1中的场景，生成一张东南角45度俯视立体场景图。",
          "要求：相机位于场景东南方向的外部角落，以约45度俯角向下拍摄，呈现场景的三维空间感与纵深；",
          "画面要清晰展示场景的布局、家具、道具及空间关系；",
          "风格与原场景保持一致，光线自然，透视准确，无明显畸变；"}},
        {"nw_45_overlook",
         "SCENE_NW_45_OVERLOOK",
         false,
         {"请基于参考图@image1中的场景，生成一张西北角45度俯视立体场景图。",
          "要求：相机位于场景西北方向的外部角落，以约45度俯角向下拍摄，呈现场景的三维空间感与纵深；",
          "画面要清晰展示场景的布局、家具、道具及空间关系；",
          "风格与原场景保持一致，光线自然，透视准确，无明显畸变；"}},
        {"top_down",
         "SCENE_TOP_DOWN",
         true,
         {"请基于参考图@"
          "image1中的场景，并结合其它参考图（东南角、西北角45度俯视立体图，如有提供），生成一张正上方垂直俯视图。",
          "要求：相机位于场景正上方，镜头垂直向下90度拍摄，呈现场景的平面布局；",
          "画面需清晰展示场景内各区域、家具、道具的俯视轮廓与相对位置；",
          "风格与原场景保持一致，构图居中，线条规整，无透视变形；"}},
        {"edge_quad",
         "SCENE_EDGE_QUAD",
         true,
         {"请基于参考图@"
          "image1中的场景，并结合其它参考图（东南角、西北角45度俯视立体图，如有提供），在一张图片内绘制2×2四宫格，展示"
          "从场景四个边缘向对面平行拍摄的四个方位视角。",
          "图片布局为2行2列：", "左上：相机位于场景东侧边缘中部高度，水平朝向正西平行拍摄；",
          "右上：相机位于场景南侧边缘中部高度，水平朝向正北平行拍摄；",
          "左下：相机位于场景西侧边缘中部高度，水平朝向正东平行拍摄；",
          "右下：相机位于场景北侧边缘中部高度，水平朝向正南平行拍摄；",
          "要求：每个子画面构图水平稳定、透视平行，无强烈透视畸变；光线与风格与原场景保持一致；",
          "四个子画面之间用细线分隔，各子画面内容完整，不重叠不裁切；"}},
        {"center_quad",
         "SCENE_CENTER_QUAD",
         true,
         {"请基于参考图@"
          "image1中的场景，并结合其它参考图（东南角、西北角45度俯视立体图，如有提供），在一张图片内绘制2×2四宫格，展示"
          "从场景正中心向东南西北四个方向平行拍摄的视角。",
          "相机高度距离地面约1.5米，图片布局为2行2列：", "左上：相机位于场景正中心，高度1.5米，水平朝向正东平行拍摄；",
          "右上：相机位于场景正中心，高度1.5米，水平朝向正南平行拍摄；",
          "左下：相机位于场景正中心，高度1.5米，水平朝向正西平行拍摄；",
          "右下：相机位于场景正中心，高度1.5米，水平朝向正北平行拍摄；",
          "要求：每个子画面构图水平稳定、透视平行，无强烈畸变；光线与风格与原场景保持一致；",
          "四个子画面之间用细线分隔，各子画面内容完整，不重叠不裁切；"}},
    };
    return views;
}

// The pointer leads into the static table and stays valid as long as the program runs; an unknown
// type gives nullptr.
const MultiView* find_view(const QString& view_type)
{
    for (const MultiView& v : multi_views()) {
        if (view_type == QLatin1String(v.type))
            return &v;
    }
    return nullptr;
}

// One row of an editable reference list: its name and trimmed path.
Ref entry_ref(const Json& row)
{
    Ref r;
    // A plain text is the path alone. A row that is neither text nor object stays empty, which the
    // numbering treats as no picture.
    if (row.is_string()) {
        r.path = text_of(row);
    } else if (row.is_object()) {
        r.name = field(row, "name");
        r.path = field(row, "path");
    }
    // A row with a path but no name is called by its file name: pics/room.png becomes room.png.
    if (r.name.isEmpty() && !r.path.isEmpty())
        r.name = QFileInfo(r.path).fileName();
    return r;
}

// --- characters and props -----------------------------------------------------------

// A field of a character or prop prompt: the record key, its name in the
// template context, and the label before its value (none: the value alone).
struct ItemField {
    // The record key is used for both the context value and the built-in line, so the two cannot
    // differ.
    const char* key;
    // Differs from the record key where the template knows the value by another name, as with
    // final_prompt.
    const char* context_key;
    const char* label;
};

// The character and prop prompts: the other references numbered from
// `next_index` (no heading), the set fields, then the fixed lines.
QString item_prompt(const Json& item, const char* section, int next_index, std::initializer_list<ItemField> fields,
                    std::initializer_list<const char*> fixed_lines)
{
    // The template gets every field, empty ones too, so it can test them; only the built-in text
    // leaves unset fields out.
    Json ctx = Json{{"other_refs", list_of(item, "other_reference_images")}, {"next_index", next_index}};
    for (const ItemField& f : fields)
        ctx[f.context_key] = ss(field(item, f.key));
    if (auto t = from_template(section, ctx))
        return *t;

    QStringList lines;
    // Numbering from `next_index` leaves room for a main picture. With 2, the first other
    // reference is @image2, and @image1 stays free for the picture the fixed lines speak of.
    _append_other_reference_images(item, lines, next_index);
    for (const ItemField& f : fields) {
        const QString value = field(item, f.key);
        if (!value.isEmpty())
            lines << (f.label ? QString::fromUtf8(f.label) + value : value);
    }
    for (const char* l : fixed_lines)
        lines << QString::fromUtf8(l);
    return lines.join(kNewline);
}

// The file list for prompts whose fixed lines call the main picture @image1: that picture first,
// then the other references in the order the prompt numbers them. Only the paths are used, so the
// line for the main picture can be empty.
QStringList leading_picture_then_others(const Json& item, const char* picture_key)
{
    RefLines refs;
    refs.single(QString(), field(item, picture_key), [](int) { return QString(); });
    refs.others(item, false);
    return refs.files;
}

}  // namespace

// --- shots -------------------------------------------------------------------------

QString build_final_img_prompt(const Json& shot, const Json& settings)
{
    const ShotEnv env = shot_env(shot);
    // Worked out before the template is asked for, unlike in the video prompt, because the
    // template gets these lines as well.
    const RefLines refs = final_img_refs(shot);
    QStringList env_lines;
    add_env_head(env_lines, env);
    add_if(env_lines, QStringLiteral("场景："), env.scene_name);
    // An empty label with the usual closing mark: in_out ends with ； here, while the video prompt
    // writes it bare.
    add_if(env_lines, QString(), env.in_out);
    const QString img_prompt = field(shot, "img_prompt");
    const QString common = field(settings, "common_prompt");
    const QString negative = field(settings, "negative_prompt");

    Json ctx = Json::object();
    ctx["scene_name"] = ss(env.scene_name);
    ctx["role_list"] = first_list(shot, "img_role_list", "role_list");
    ctx["prop_list"] = first_list(shot, "img_prop_list", "prop_list");
    ctx["other_refs"] = list_of(shot, "other_reference_images");
    ctx["tail_frame_path"] = ss(field(shot, "tail_frame_ref_path"));
    ctx["next_index"] = 2;
    put_env(ctx, env);
    ctx["in_out"] = ss(env.in_out);
    ctx["img_prompt"] = ss(img_prompt);
    ctx["common_prompt"] = ss(common);
    ctx["negative_prompt"] = ss(negative);
    // The finished lines go along with the raw lists, so a template can take over the numbering
    // that final_img_reference_files follows instead of counting for itself.
    ctx["ref_lines"] = json_text_array(refs.lines);
    ctx["env_lines"] = json_text_array(env_lines);
    if (auto t = from_template("FINAL_IMG_PROMPT", ctx))
        return *t;

    QStringList lines = refs.lines + env_lines;
    add_text_if(lines, img_prompt);
    add_text_if(lines, common);
    add_text_if(lines, negative);
    return lines.join(kNewline);
}

QStringList final_img_reference_files(const Json& shot)
{
    // Looks for the files again at the time of the call, so the prompt and this list agree as long
    // as neither the shot nor the files change in between.
    return final_img_refs(shot).files;
}

QString build_video_prompt(Json& shot, const Json& settings)
{
    const QString text = video_prompt_text(shot, settings);
    // Keeps the text in the shot under a key that the builder does not read, so building again
    // does not feed on its own result. A shot that is not an object is left alone, and only the
    // answer carries the text.
    if (shot.is_object())
        shot["video_prompt_text_ch"] = ss(text);
    return text;
}

QStringList video_reference_files(const Json& shot)
{
    return video_refs(shot).files;
}

// Adds the numbered lines to `parts` and answers the next free number. From 2 with two present
// pictures it writes @image2 and @image3 and answers 4; a missing picture uses up no number.
int _append_other_reference_images(const Json& item, QStringList& parts, int next_index)
{
    if (item.is_null())
        return next_index;
    RefLines refs(next_index);
    refs.others(item, false);
    parts << refs.lines;
    return refs.next();
}

// The same entries in the same order as _append_other_reference_images writes them, so its first
// line belongs to the first file here.
QStringList other_reference_files(const Json& item)
{
    RefLines refs;
    refs.others(item, false);
    return refs.files;
}

// --- editable reference lists -------------------------------------------------------

std::vector<int> reference_entry_numbers(const Json& ref_images, const PathRule& rule)
{
    // Holds one number for every row, in row order, so a caller can match it to the list by index;
    // 0 means the row is not sent.
    std::vector<int> numbers;
    if (!ref_images.is_array())
        return numbers;
    QSet<QString> sent;
    int next = 1;
    for (const Json& row : ref_images) {
        const Ref r = entry_ref(row);
        const QString key = same_file_key(r.path, rule);
        // A file already listed is not sent twice. For the rows A, a missing file, A again and B,
        // the numbers are 1, 0, 0, 2. A missing file is not noted as sent, and `rule` goes into
        // the key that decides which paths count as the same file.
        if (!is_present(r.path) || sent.contains(key)) {
            numbers.push_back(0);
            continue;
        }
        sent.insert(key);
        // Moves on only for rows that are sent, so the numbers have no gaps.
        numbers.push_back(next++);
    }
    return numbers;
}

// Keeps just the rows that have a number, each as a name and a path. The row at index i of the
// answer is therefore the picture @image(i+1).
Json _normalize_multi_view_refs(const Json& ref_images)
{
    Json out = Json::array();
    const std::vector<int> numbers = reference_entry_numbers(ref_images);
    // The numbers are as many as the rows, or none when the value is not a list, so the index
    // below fits both.
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] == 0)
            continue;
        const Ref r = entry_ref(ref_images[i]);
        out.push_back(Json{{"name", ss(r.name)}, {"path", ss(r.path)}});
    }
    return out;
}

QStringList reference_entry_files(const Json& ref_images)
{
    QStringList out;
    // Goes through the same filter as the special-view prompts, so missing and repeated files drop
    // out here as well.
    for (const Json& row : _normalize_multi_view_refs(ref_images))
        out << json_str(row, "path");
    return out;
}

// --- scenes and camera set-ups ------------------------------------------------------

QString build_scene_whole_view_prompt(const Json& scene, const Json& settings)
{
    const SceneLook look = scene_look(scene);
    const QString whole_view_prompt = field(scene, "whole_view_prompt");
    Json ctx = scene_context(look, settings);
    // The template gets the raw lists, including pictures whose file is missing; the built-in text
    // below names only those present.
    ctx["ref_images"] = list_of(scene, "images");
    ctx["other_refs"] = list_of(scene, "other_reference_images");
    ctx["whole_view_prompt"] = ss(whole_view_prompt);
    if (auto t = from_template("SCENE_WHOLE_VIEW", ctx))
        return *t;

    QStringList lines = whole_view_refs(scene).lines;
    add_scene_lines(lines, look);
    // Written even when the scene has no other details, before the free text that may speak of
    // directions.
    lines << compass_line();
    add_text_if(lines, whole_view_prompt);
    add_common_and_negative(lines, settings);
    return lines.join(kNewline);
}

QStringList scene_whole_view_reference_files(const Json& scene)
{
    return whole_view_refs(scene).files;
}

Json get_scene_multi_view_default_refs(const Json& scene, const QString& view_type)
{
    Json rows = Json::array();
    const auto row = [&](const QString& name, const QString& key) {
        // The row is added even when the scene has no picture under the key: the list shows what
        // the view would use, and _normalize_multi_view_refs leaves the empty row out of the
        // prompt.
        rows.push_back(Json{{"name", ss(name)}, {"path", ss(field(scene, ss(key).c_str()))}});
    };
    // Has to stay the first row, because the built-in texts speak of the whole view as @image1.
    row(QStringLiteral("场景全景图"), QStringLiteral("whole_view_img_file_path"));
    const MultiView* view = find_view(view_type);
    if (view && view->with_overlooks) {
        // Both names must be known to find_scene_view, as its answer is used without a test.
        // South-east comes before north-west, the order in which the built-in texts mention them.
        for (const QString& overlook : {QStringLiteral("se_45_overlook"), QStringLiteral("nw_45_overlook")})
            row(find_scene_view(overlook)->title, multi_view_img_key(overlook));
    }
    return rows;
}

QStringList build_scene_multi_view_prompts(const Json& scene, const QString& view_type, const Json& settings,
                                           const Json& ref_images)
{
    const MultiView* view = find_view(view_type);
    // An unknown view type gives an empty list, not an empty prompt.
    if (!view)
        return {};
    const SceneLook look = scene_look(scene);
    const QString whole_view_prompt = field(scene, "whole_view_prompt");
    // Only null asks for the default rows. An empty list is the caller's choice of no references
    // and is kept as such.
    const Json rows = _normalize_multi_view_refs(
        ref_images.is_null() ? get_scene_multi_view_default_refs(scene, view_type) : ref_images);
    Json extra = Json::array();
    // Starts at the second row, since the first has a line of its own as @image1. With the whole
    // view and both 45° pictures, the extras get the numbers 2 and 3.
    for (size_t i = 1; i < rows.size(); ++i)
        extra.push_back(Json{{"idx", static_cast<int>(i) + 1}, {"ref_name", rows[i]["name"]}});

    Json ctx = scene_context(look, settings);
    ctx["whole_view_prompt"] = ss(whole_view_prompt);
    ctx["extra_refs"] = extra;
    const auto header = get_template_lines(QStringLiteral("SCENE_MULTI_VIEW_HEADER"), ctx);
    // Header and body are used together or not at all: if either section is missing, the whole
    // built-in text is written, so template and built-in lines do not mix.
    const auto body = header ? get_template_lines(QString::fromLatin1(view->section), ctx) : std::nullopt;
    QStringList lines;
    if (header && body) {
        lines = *header + *body;
    } else {
        lines << (look.scene_name.isEmpty()
                      ? QStringLiteral("@image1:是场景的全景参考图，请以此场景为基础生成以下视角的图片；")
                      : QStringLiteral("@image1:是场景「%1」的全景参考图，请以此场景为基础生成以下视角的图片；")
                            .arg(look.scene_name));
        for (const Json& e : extra)
            lines << QStringLiteral("@image%1:是%2；").arg(json_int(e, "idx")).arg(json_str(e, "ref_name"));
        add_scene_lines(lines, look);
        lines << compass_line();
        add_text_if(lines, whole_view_prompt);
        for (const char* l : view->lines)
            lines << QString::fromUtf8(l);
    }
    // Added after template text too, unlike in the other prompts, where the template has to place
    // them. They are also in the context, so a template that writes them itself would have them
    // twice.
    add_common_and_negative(lines, settings);
    // One prompt for each view, given as a list.
    return {lines.join(kNewline)};
}

QString build_camera_image_prompt(const Json& scene, const Json& camera, const Json& settings)
{
    const SceneLook look = scene_look(scene);
    const QString shot_id = field(camera, "shot_id");
    const QString shot_type = field(camera, "shot_type");
    const QString angle = field(camera, "camera_angle");
    const QString position = field(camera, "camera_position");
    const QString direction = field(camera, "camera_direction");
    const QString prompt = field(camera, "prompt");

    // Scene values and set-up values share one context, so a new key here must not reuse a name
    // that scene_context sets.
    Json ctx = scene_context(look, settings);
    ctx["ref_images"] = list_of(camera, "images");
    ctx["other_refs"] = list_of(camera, "other_reference_images");
    ctx["next_index"] = 2;
    ctx["shot_id"] = ss(shot_id);
    ctx["shot_type"] = ss(shot_type);
    ctx["camera_angle"] = ss(angle);
    ctx["camera_position"] = ss(position);
    ctx["camera_direction"] = ss(direction);
    ctx["prompt"] = ss(prompt);
    if (auto t = from_template("CAMERA_IMAGE", ctx))
        return *t;

    // The built-in order runs from pictures to scene to camera: what the references are, where the
    // place is, then how it is framed. Unset camera fields are left out.
    QStringList lines = camera_refs(scene, camera).lines;
    add_scene_lines(lines, look);
    add_if(lines, QStringLiteral("镜头ID："), shot_id);
    add_if(lines, QStringLiteral("景别："), shot_type);
    add_if(lines, QStringLiteral("拍摄角度："), angle);
    add_if(lines, QStringLiteral("镜头位置："), position);
    add_if(lines, QStringLiteral("镜头朝向："), direction);
    add_text_if(lines, prompt);
    add_common_and_negative(lines, settings);
    return lines.join(kNewline);
}

QStringList camera_image_reference_files(const Json& scene, const Json& camera)
{
    return camera_refs(scene, camera).files;
}

// --- characters and props -----------------------------------------------------------

QString build_character_costume_prompt(const Json& item)
{
    // There is no main picture yet, so the other references start at @image1.
    return item_prompt(item, "CHARACTER_COSTUME", 1,
                       {{"image_prompt", "image_prompt", nullptr},
                        {"background", "background", "人物背景："},
                        {"personality", "personality", "人物性格："}},
                       {"要求：单人全身定妆照，正面站立，完整展示头部到脚部，纯色背景，写实仿真人风格照片质量，影视级光"
                        "影，4K超高清。"});
}

QString build_character_multi_angle_prompt(const Json& item)
{
    // The costume picture is @image1, so other references start at 2. No fields of the character
    // go in: its looks come from that picture.
    return item_prompt(
        item, "CHARACTER_MULTI_ANGLE", 2, {},
        {"根据参考图@image1中的这个人物生成横向4宫格人物图片，4宫格背景都是绿幕，写实仿真人风格照片质量，图片比例为16:"
         "9，：",
         "左1为：人物面部大特写",
         "左2为：人物全身照（从头到脚）侧面视图，并在人物身体旁边绘制一条垂直的身高标尺，标尺带有清晰的刻度线和数字标记"
         "，从脚底到头顶完整显示人物身高，风格简洁不遮挡人物主体",
         "左3为：人物全身照（从头到脚）正面视图", "左4为：人物全身照（从头到脚）背面视图"});
}

QString build_prop_image_prompt(const Json& item)
{
    // The key img_finnal_prompt has to stay spelled as the records hold it; templates see the
    // value as final_prompt. Both it and "prompt" go in without a label, one after the other, when
    // they are set.
    return item_prompt(item, "PROP_IMAGE", 1,
                       {{"usage", "usage", "物品用途："},
                        {"design", "design", "物品设计："},
                        {"color", "color", "物品颜色："},
                        {"prompt", "prompt", nullptr},
                        {"img_finnal_prompt", "final_prompt", nullptr}},
                       {"要求：物品单独展示，纯色背景，影视级写实风格，4K超高清，完整清晰无遮挡。"});
}

QString build_prop_three_view_prompt(const Json& item)
{
    // Works like the character's multi-angle prompt: the prop's picture is @image1, and the fixed
    // lines ask for three views of it.
    return item_prompt(item, "PROP_THREE_VIEW", 2, {},
                       {"根据参考图@image1中的这个物品生成横向3宫格物品图片，3宫格背景都是白底图，风格同参考图@"
                        "image1风格照片质量，图片比例为16:9，：",
                        "左1为：物品正视图（@image1所示角度）", "左2为：物品俯视图", "左3为：物品侧视图"});
}

QStringList character_multi_angle_reference_files(const Json& item)
{
    // The costume picture leads, as the multi-angle prompt calls it @image1.
    return leading_picture_then_others(item, "costume_image_file_path");
}

QStringList prop_three_view_reference_files(const Json& item)
{
    // The prop's own picture leads, to go with @image1 in the three-view prompt.
    return leading_picture_then_others(item, "img_file_path");
}

}  // namespace cq
