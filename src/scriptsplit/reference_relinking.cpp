/*
 * Matches the names in a storyboard table's reference cells with the resource records and writes
 * the pictures' paths behind them. The resource files are first reduced to maps keyed by
 * normalised name; each reference part then looks in the map its column calls for. The file-level
 * function runs this on a loaded table, saves the spreadsheet and converts that spreadsheet into
 * the JSON. Another pair of functions works the other way: one collects the paths the resource
 * files hold, the other strips from the cells what is outside that set.
 */
#include "scriptsplit/reference_relinking.h"

#include "data/data_records.h"
#include "data/errors.h"
#include "data/excel_converter.h"
#include "data/json_handler.h"
#include "data/path_utils.h"
#include "scriptsplit/storyboard_excel.h"
#include "scriptsplit/storyboard_table.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <iostream>

namespace cq::reference_relinking {
namespace {

using storyboard_table::_cell;

const QString H_ID = QStringLiteral("分镜号");
const QString H_SCENE = QStringLiteral("引用场景参考图");

enum class Lookup { Scene, Character, Prop };

// The reference columns in the order they are relinked.
const std::vector<std::pair<QString, Lookup>>& REFERENCE_COLUMNS()
{
    static const std::vector<std::pair<QString, Lookup>> columns = {
        {H_SCENE, Lookup::Scene},
        {QStringLiteral("图片引用人物参考图"), Lookup::Character},
        {QStringLiteral("视频引用人物参考图"), Lookup::Character},
        {QStringLiteral("图片引用物品参考图"), Lookup::Prop},
        {QStringLiteral("视频引用物品参考图"), Lookup::Prop},
    };
    return columns;
}

// Picture extensions a reference may name, lower case with the dot.
const QStringList& PICTURE_EXTENSIONS()
{
    static const QStringList exts = {QStringLiteral(".png"),  QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                     QStringLiteral(".webp"), QStringLiteral(".bmp"), QStringLiteral(".gif")};
    return exts;
}

// The extension is compared without regard to case, so a valid file `a.PNG` passes, while a valid
// file with an extension outside the list does not.
bool names_existing_picture(const QString& path)
{
    const QString normalised = normalize_path(path);
    if (!is_file_path_valid(normalised))
        return false;
    for (const QString& ext : PICTURE_EXTENSIONS()) {
        if (normalised.endsWith(ext, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void emit_line(const LogFunc& log, const QString& line)
{
    if (log)
        log(line);
    else
        std::cout << line.toStdString() << std::endl;
}

// The records of a resource file in either container form; nothing for an
// empty path or a file that cannot be read.
Json resource_records(const QString& path, const char* list_key)
{
    if (trim_unicode(path).isEmpty())
        return Json::array();
    try {
        const Json data = read_json_utf8(path);
        // A bare array is taken as the list itself; an object must hold an array under `list_key`.
        // Data of any other shape ends in the empty array below.
        if (data.is_array())
            return data;
        const Json* list = json_find(data, list_key);
        if (list && list->is_array())
            return *list;
    } catch (const std::exception&) {
        // An unreadable file has no pictures to offer.
    }
    return Json::array();
}

QString norm_field(const Json& record, const char* key)
{
    return normalize_path(trim_unicode(json_str(record, key)));
}

// Parts the caller left alone go back with the text they were split into, so only the separator
// between them can differ from the old cell.
QString joined_cell(const std::vector<RefPart>& parts)
{
    QStringList texts;
    for (const RefPart& part : parts)
        texts << part.text;
    return texts.join(QStringLiteral("；\n"));
}

// Returns "" both for an unknown name and for a resource without a picture, which callers treat
// alike. The shot matters for scenes only, where one scene can offer a different picture per shot.
QString image_for(const ResourceImageMaps& maps, Lookup lookup, const QString& name, const QString& shot_id)
{
    const QString key = _norm_res_name(name);
    switch (lookup) {
    case Lookup::Scene: {
        const auto found = maps.scenes.constFind(key);
        return found == maps.scenes.constEnd() ? QString() : pick_scene_image(*found, shot_id);
    }
    case Lookup::Character:
        return maps.characters.value(key);
    case Lookup::Prop:
        return maps.props.value(key);
    }
    return QString();
}

}  // namespace

// Only the parentheses go, not what they enclose: "老王（青年）" and "老王 (青年)" both give "老王青年", while
// plain "老王" stays a different key.
QString _norm_res_name(const QString& name)
{
    QString out;
    for (const QChar c : name) {
        if (c.isSpace() || c == QChar(0xFF08) || c == QChar(0xFF09) || c == QLatin1Char('(') || c == QLatin1Char(')'))
            continue;
        out += c;
    }
    return out;
}

// For comparison and set membership only: the folded text is not written into a cell, which gets
// the path as the maps hold it.
QString path_key(const QString& path)
{
    return normalize_path(path, PathStyle::Windows).toCaseFolded();
}

ResourceImageMaps build_resource_image_maps(const QString& scene_path, const QString& character_path,
                                            const QString& prop_path)
{
    ResourceImageMaps maps;
    for (const Json& c : resource_records(character_path, "characters")) {
        const QString key = _norm_res_name(json_str(c, "name"));
        QString path = norm_field(c, "img_file_path");
        if (path.isEmpty())
            path = norm_field(c, "costume_image_file_path");
        // A record without a picture does not claim its key, so a later record of the same name
        // that has one is still taken. Once a key is filled, later duplicates are ignored.
        if (!key.isEmpty() && !path.isEmpty() && !maps.characters.contains(key))
            maps.characters.insert(key, path);
    }
    for (const Json& p : resource_records(prop_path, "props")) {
        const QString key = _norm_res_name(json_str(p, "prop_name"));
        QString path = norm_field(p, "img_file_path");
        if (path.isEmpty())
            path = norm_field(p, "three_view_img_file_path");
        if (!key.isEmpty() && !path.isEmpty() && !maps.props.contains(key))
            maps.props.insert(key, path);
    }
    for (const Json& s : resource_records(scene_path, "scenes")) {
        const QString key = _norm_res_name(json_str(s, "scene_name"));
        // Unlike characters and props, the first scene of a name claims the key even without a
        // picture, and a later scene of that name is skipped.
        if (key.isEmpty() || maps.scenes.contains(key))
            continue;
        SceneImages scene;
        scene.whole = norm_field(s, "whole_view_img_file_path");
        for (const Json& camera : json_array(s, "camera_setups")) {
            const QString path = norm_field(camera, "img_file_path");
            // Set-ups without a picture stay out of the list, so `pick_scene_image` can return any
            // entry's path without testing it.
            if (path.isEmpty())
                continue;
            CameraImage image;
            image.shot_id = trim_unicode(json_str(camera, "shot_id"));
            for (const Json& id : json_array(camera, "applicable_to"))
                image.applicable_to << trim_unicode(value_str(id));
            image.path = path;
            scene.cameras.push_back(std::move(image));
        }
        maps.scenes.insert(key, std::move(scene));
    }
    return maps;
}

// Each set-up is tested on both conditions before the next, so the earlier one wins however it
// matches. With set-up A applicable to "3" and set-up B whose own id is "5", shot "5" gets B, shot
// "9" falls back to A, and a scene without set-ups gives the whole view.
QString pick_scene_image(const SceneImages& scene, const QString& storyboard_id)
{
    const QString id = trim_unicode(storyboard_id);
    if (!id.isEmpty()) {
        for (const CameraImage& camera : scene.cameras) {
            if (camera.applicable_to.contains(id) || camera.shot_id == id)
                return camera.path;
        }
    }
    if (!scene.cameras.empty())
        return scene.cameras.front().path;
    return scene.whole;
}

// `linked` and `no_image` count parts, the other two count cells and rows. A cell of three parts,
// one already right, one given a new path and one without a picture, adds 2 to `linked`, 1 to
// `no_image` and 1 to `cells_changed`.
RelinkStats reassociate_refs_in_rows(Json& rows, const ResourceImageMaps& maps)
{
    RelinkStats stats;
    if (!rows.is_array())
        return stats;
    for (Json& row : rows) {
        if (!row.is_object())
            continue;
        bool row_changed = false;
        const QString shot_id = _cell(row, H_ID);
        for (const auto& [column, lookup] : REFERENCE_COLUMNS()) {
            const QString cell = _cell(row, column);
            if (cell.isEmpty())
                continue;
            std::vector<RefPart> parts = _split_ref_parts(cell);
            bool changed = false;
            for (RefPart& part : parts) {
                const QString image = image_for(maps, lookup, part.name, shot_id);
                // The part keeps its text, including a path it already had: a missing picture does
                // not clear a reference.
                if (image.isEmpty()) {
                    ++stats.no_image;
                    continue;
                }
                ++stats.linked;
                // Already the same picture, perhaps with other separators or letter case. It
                // counts as linked but is not rewritten, so a second run over the same data finds
                // nothing to change.
                if (!part.path.isEmpty() && path_key(part.path) == path_key(image))
                    continue;
                part.text = part.name + QLatin1Char(':') + image;
                changed = true;
            }
            // Without a changed part the cell is not joined again, which would replace its own
            // separators.
            if (!changed)
                continue;
            const QString rebuilt = joined_cell(parts);
            if (rebuilt != cell) {
                row[ss(column)] = ss(rebuilt);
                ++stats.cells_changed;
                row_changed = true;
            }
        }
        if (row_changed)
            ++stats.rows_changed;
    }
    return stats;
}

RelinkOutcome reassociate_storyboard_files(const QString& storyboard_path, const QString& json_path,
                                           const QString& scene_path, const QString& character_path,
                                           const QString& prop_path, const LogFunc& log, QStringList* written)
{
    Json rows = storyboard_excel::load_storyboard_rows(storyboard_path);
    const ResourceImageMaps maps = build_resource_image_maps(scene_path, character_path, prop_path);
    emit_line(log, QStringLiteral("扫描资源文件：人物带图 %1、物品带图 %2、场景 %3；分镜 %4 行")
                       .arg(maps.characters.size())
                       .arg(maps.props.size())
                       .arg(maps.scenes.size())
                       .arg(rows.size()));
    if (maps.characters.isEmpty() && maps.props.isEmpty() && maps.scenes.isEmpty())
        throw ValueError(QStringLiteral("资源文件中尚没有任何已生成的图片，无需关联"));

    RelinkOutcome outcome;
    outcome.stats = reassociate_refs_in_rows(rows, maps);
    // Returning before any write leaves both files untouched and both paths in the outcome empty.
    if (outcome.stats.cells_changed == 0) {
        emit_line(log, QStringLiteral("没有需要更新的引用（资源图片与引用已一致，或引用项均无图）"));
        return outcome;
    }

    const QFileInfo source(normalize_path(storyboard_path));
    const QString suffix = source.suffix().toLower();
    // A table loaded from JSON gets its spreadsheet beside it: `shots.json` leads to `shots.xlsx`
    // in the same folder.
    const QString excel_target = suffix == QLatin1String("xlsx") || suffix == QLatin1String("xls")
                                     ? source.filePath()
                                     : source.dir().filePath(source.completeBaseName() + QStringLiteral(".xlsx"));
    // The file may be saved under another name than `excel_target`, so the steps below go by the
    // returned path.
    outcome.excel_path = storyboard_excel::save_with_auto_rename(
        [&rows](const QString& path) { storyboard_excel::write_storyboard_excel(rows, path); },
        normalize_path(excel_target), log, QStringLiteral("分镜表 Excel"));
    // Reported before the conversion, which can still throw; the caller then knows of the
    // spreadsheet although it gets no outcome.
    if (written)
        written->append(outcome.excel_path);
    emit_line(log, QStringLiteral("分镜表 Excel 已回写: %1").arg(outcome.excel_path));

    // The JSON comes from the spreadsheet just written, not from `rows`, so it follows what the
    // sheet holds.
    const excel_converter::ConversionResult converted = excel_converter::convert_excel_to_json(outcome.excel_path);
    if (!converted.success)
        throw ValueError(QStringLiteral("分镜表转 JSON 失败: %1").arg(converted.message));
    QString json_target = normalize_path(json_path);
    // With no target given, the JSON is named after the spreadsheet actually written, so it
    // follows a changed name too.
    if (json_target.isEmpty()) {
        const QFileInfo sheet(outcome.excel_path);
        json_target = normalize_path(sheet.dir().filePath(sheet.completeBaseName() + QStringLiteral(".json")));
    }
    outcome.json_path = storyboard_excel::save_with_auto_rename(
        [&converted](const QString& path) { excel_converter::save_json(path, converted.shots); }, json_target, log,
        QStringLiteral("分镜 JSON"));
    if (written)
        written->append(outcome.json_path);
    emit_line(log, QStringLiteral("分镜 JSON 已同步: %1").arg(outcome.json_path));
    emit_line(log, QStringLiteral("关联完成：%1 处引用已关联图片（更新 %2 个单元格、%3 行），%4 处引用项资源尚无图片")
                       .arg(outcome.stats.linked)
                       .arg(outcome.stats.cells_changed)
                       .arg(outcome.stats.rows_changed)
                       .arg(outcome.stats.no_image));
    return outcome;
}

// Broader than the maps: both picture fields of a record count, not just the first filled one, and
// records without a name or with a repeated one are included.
QSet<QString> resource_image_paths(const QString& scene_path, const QString& character_path, const QString& prop_path)
{
    QSet<QString> keys;
    const auto add = [&keys](const Json& record, std::initializer_list<const char*> fields) {
        for (const char* field : fields) {
            const QString path = trim_unicode(json_str(record, field));
            if (!path.isEmpty())
                keys.insert(path_key(path));
        }
    };
    for (const Json& c : resource_records(character_path, "characters"))
        add(c, {"img_file_path", "costume_image_file_path"});
    for (const Json& p : resource_records(prop_path, "props"))
        add(p, {"img_file_path", "three_view_img_file_path"});
    for (const Json& s : resource_records(scene_path, "scenes")) {
        add(s, {"whole_view_img_file_path"});
        // The key's byte array is a temporary that lives until `add` returns, so the pointer in
        // the list stays valid for the call. It must not be kept beyond it.
        for (const SceneView& view : SCENE_SPECIAL_VIEWS())
            add(s, {multi_view_img_key(QLatin1String(view.key)).toUtf8().constData()});
        for (const Json& camera : json_array(s, "camera_setups"))
            add(camera, {"img_file_path"});
    }
    return keys;
}

// `known` must hold `path_key` values, as `resource_image_paths` returns them; raw paths would not
// match and their references would be dropped.
int keep_known_reference_paths(Json& rows, const QSet<QString>& known)
{
    int dropped = 0;
    if (!rows.is_array())
        return dropped;
    for (Json& row : rows) {
        if (!row.is_object())
            continue;
        for (const auto& [column, lookup] : REFERENCE_COLUMNS()) {
            Q_UNUSED(lookup);
            const QString cell = _cell(row, column);
            if (cell.isEmpty())
                continue;
            std::vector<RefPart> parts = _split_ref_parts(cell);
            bool changed = false;
            for (RefPart& part : parts) {
                // A part without a path has nothing to drop and is not counted. Otherwise both
                // tests must pass: a listed path whose file is gone is dropped, and so is an
                // existing picture the resource files do not list.
                if (part.path.isEmpty() || (known.contains(path_key(part.path)) && names_existing_picture(part.path)))
                    continue;
                // "甲:x.png" becomes "甲". The name stays, so a later relink can give the part a
                // picture again.
                part.text = part.name;
                ++dropped;
                changed = true;
            }
            if (changed)
                row[ss(column)] = ss(joined_cell(parts));
        }
    }
    return dropped;
}

}  // namespace cq::reference_relinking
