/*
 * Builds the tables the resource editor reads for characters and props, through two row makers:
 * one for fields edited by hand, one for image fields with a generate button. Each table is a
 * function-local static, built on the first call and handed out by const reference, so callers
 * share one copy that lives until the program ends. The order of the rows is the display order.
 */
#include "workspace/resource_fields.h"

namespace cq {
namespace {

// The empty `generate` marks a row without a button. Key and type go through fromLatin1, so they
// must stay plain ASCII; a Chinese label has to arrive as a QString.
ResourceFieldSpec field(const char* key, const QString& label, const char* type)
{
    return {QString::fromLatin1(key), label, QString::fromLatin1(type), std::nullopt};
}

ResourceFieldSpec image_field(const char* key, const QString& label, const char* generate_type,
                              const QString& generate_label)
{
    return {QString::fromLatin1(key), label, QStringLiteral("image"),
            ResourceGenerateSpec{QString::fromLatin1(generate_type), generate_label}};
}

}  // namespace

const std::vector<ResourceFieldSpec>& character_fields()
{
    static const std::vector<ResourceFieldSpec> fields = {
        field("name", QStringLiteral("名称"), "line"),
        field("image_prompt", QStringLiteral("形象提示词"), "text"),
        field("background", QStringLiteral("背景"), "text"),
        field("personality", QStringLiteral("性格"), "text"),
        field("voice_characteristics", QStringLiteral("声音特征"), "text"),
        field("voice_label_ch", QStringLiteral("音色标识（中文）"), "line"),
        field("voice_label_en", QStringLiteral("音色标识（外语）"), "line"),
        image_field("costume_image_file_path", QStringLiteral("定妆图"), "costume", QStringLiteral("生成定妆图")),
        image_field("img_file_path", QStringLiteral("多视角参考图"), "multi_angle", QStringLiteral("生成多视角参考图")),
        field("other_reference_images", QStringLiteral("其它参考图"), "reference_images"),
    };
    return fields;
}

const std::vector<ResourceFieldSpec>& prop_fields()
{
    // A key is matched as spelled, `img_finnal_prompt` included: respelling one here would point
    // the editor at another record key. `img_file_path` also stands in the character table with
    // another generate type, so the key alone doesn't tell which generation is meant.
    static const std::vector<ResourceFieldSpec> fields = {
        field("prop_name", QStringLiteral("物品名称"), "line"),
        field("usage", QStringLiteral("用途"), "line"),
        field("design", QStringLiteral("设计"), "line"),
        field("color", QStringLiteral("颜色"), "line"),
        field("prompt", QStringLiteral("提示词"), "text"),
        field("img_finnal_prompt", QStringLiteral("最终提示词"), "text"),
        field("screenplay_appearances", QStringLiteral("剧本出现"), "string_list"),
        image_field("img_file_path", QStringLiteral("参考图"), "prop", QStringLiteral("生成参考图")),
        image_field("three_view_img_file_path", QStringLiteral("三视图"), "three_view", QStringLiteral("生成三视图")),
        field("other_reference_images", QStringLiteral("其它参考图"), "reference_images"),
    };
    return fields;
}

}  // namespace cq
