/*
 * Holds the table of target languages, builds the system and user prompts for translating Chinese
 * lines, and paints a small flag for each language code. The code is the shared key: the name
 * lookups and the row index search the table with it, while draw_flag compares it in its own
 * chain, so a new language needs an entry in both. Flags are painted shape by shape through
 * FlagPainter, where later shapes cover earlier ones. An unknown code does not fail but gives the
 * code itself, row 0 or a grey flag, depending on the function.
 */
#include "assistants/dialogue_translator.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QStringList>

#include <cmath>

namespace cq::dialogue_translator {
namespace {

// Exact, case-sensitive search. The pointer leads into the table, which is never freed or changed,
// so it stays valid; it is null for an unknown code.
const TranslateLanguage* find_language(const QString& code)
{
    for (const TranslateLanguage& row : TRANSLATE_LANGUAGES()) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

// Stripes and bands are drawn this much thicker than their share, so no
// seam of the transparent canvas shows between two of them.
constexpr double BAND_OVERLAP = 0.5;

// Wraps a QPainter on a caller's image and takes all measures in pixels, with the origin at the
// top left. The image has to outlive it, and painting ends only when the object is destroyed.
// Apart from frame(), the shapes leave no pen set, so filled areas have no outline.
class FlagPainter {
public:
    explicit FlagPainter(QImage& image) : p_(&image), w_(image.width()), h_(image.height())
    {
        p_.setRenderHint(QPainter::Antialiasing);
        p_.setPen(Qt::NoPen);
    }

    double w() const { return w_; }
    double h() const { return h_; }

    void rect(double x, double y, double width, double height, const char* color)
    {
        p_.setPen(Qt::NoPen);
        p_.setBrush(QColor(QLatin1String(color)));
        p_.drawRect(QRectF(x, y, width, height));
    }
    void ground(const char* color) { rect(0, 0, w_, h_, color); }
    // Bands across the flag, top to bottom.
    void horizontal_bands(const std::vector<const char*>& colors)
    {
        // `colors` must not be empty, as the height is divided by its size. Each band is covered
        // at its lower edge by the next one, and the overlap of the last falls outside the image.
        const double band = h_ / static_cast<double>(colors.size());
        for (size_t i = 0; i < colors.size(); ++i)
            rect(0, band * static_cast<double>(i), w_, band + BAND_OVERLAP, colors[i]);
    }
    // Bands side by side, left to right.
    void vertical_bands(const std::vector<const char*>& colors)
    {
        const double band = w_ / static_cast<double>(colors.size());
        for (size_t i = 0; i < colors.size(); ++i)
            rect(band * static_cast<double>(i), 0, band + BAND_OVERLAP, h_, colors[i]);
    }
    void disc(double cx, double cy, double r, const char* color)
    {
        p_.setPen(Qt::NoPen);
        p_.setBrush(QColor(QLatin1String(color)));
        p_.drawEllipse(QPointF(cx, cy), r, r);
    }
    // Angles in degrees, counter-clockwise from 3 o'clock.
    void pie(double cx, double cy, double r, double start, double span, const char* color)
    {
        p_.setPen(Qt::NoPen);
        p_.setBrush(QColor(QLatin1String(color)));
        // Qt counts pie angles in sixteenths of a degree, so 180 degrees are passed as 2880.
        p_.drawPie(QRectF(cx - r, cy - r, 2 * r, 2 * r), static_cast<int>(start * 16), static_cast<int>(span * 16));
    }
    void line(QPointF from, QPointF to, double width, const char* color)
    {
        p_.setBrush(Qt::NoBrush);
        // Flat caps end the stroke exactly at its end points, while Qt's default square cap would
        // lengthen it by half the width at both ends.
        p_.setPen(QPen(QColor(QLatin1String(color)), width, Qt::SolidLine, Qt::FlatCap));
        p_.drawLine(from, to);
        // Takes the pen off again, so that the next filled shape is not outlined in this colour.
        p_.setPen(Qt::NoPen);
    }
    // Ten corners alternating r and 0.382 r, the first straight up.
    void star(double cx, double cy, double r, const char* color)
    {
        QPolygonF corners;
        for (int i = 0; i < 10; ++i) {
            const double radius = i % 2 == 0 ? r : 0.382 * r;
            const double angle = i * 36.0 * M_PI / 180.0;
            // Angles run clockwise from the top, and y grows downward, hence the minus. Corner 0
            // is (cx, cy - r), and corner 1, turned 36 degrees, lies at 0.382 r.
            corners << QPointF(cx + radius * std::sin(angle), cy - radius * std::cos(angle));
        }
        p_.setPen(Qt::NoPen);
        p_.setBrush(QColor(QLatin1String(color)));
        p_.drawPolygon(corners);
    }
    // Meant as the last call, because it draws over the edge pixels and leaves antialiasing
    // switched off.
    void frame()
    {
        p_.setBrush(Qt::NoBrush);
        p_.setPen(QPen(QColor(0, 0, 0, 60), 1));
        p_.setRenderHint(QPainter::Antialiasing, false);
        // A one-pixel outline covers one pixel more than the rectangle's size, so the size is
        // reduced by 1 to keep the right and bottom edges inside the image.
        p_.drawRect(QRectF(0, 0, w_ - 1, h_ - 1));
    }

private:
    QPainter p_;
    double w_;
    double h_;
};

// The thirteen stripes start and end in red, as the even indexes 0 to 12 are red. The canton is
// painted over them afterwards and is seven stripes high, so its lower edge meets a stripe
// boundary.
void draw_us(FlagPainter& f)
{
    const double stripe = f.h() / 13.0;
    for (int i = 0; i < 13; ++i)
        f.rect(0, stripe * i, f.w(), stripe + BAND_OVERLAP, i % 2 == 0 ? "#B22234" : "#FFFFFF");
    const double canton_w = 0.45 * f.w();
    const double canton_h = 7 * stripe;
    f.rect(0, 0, canton_w, canton_h, "#3C3B6E");
    for (int row = 0; row < 4; ++row) {
        // Each dot sits in the middle of its cell in a 5 by 4 grid: the first column is at a tenth
        // of the canton's width and the last at nine tenths.
        for (int col = 0; col < 5; ++col)
            f.disc(canton_w * (col + 0.5) / 5.0, canton_h * (row + 0.5) / 4.0, 0.7, "#FFFFFF");
    }
}

// The order matters: the diagonals come first so that the upright cross covers their middle, and
// in both crosses the wide white goes under the narrower red, which leaves white edges.
void draw_gb(FlagPainter& f)
{
    const double w = f.w();
    const double h = f.h();
    f.ground("#012169");
    for (const auto& [width, color] : {std::pair<double, const char*>{h / 5.0, "#FFFFFF"},
                                       std::pair<double, const char*>{0.45 * h / 5.0, "#C8102E"}}) {
        f.line(QPointF(0, 0), QPointF(w, h), width, color);
        f.line(QPointF(0, h), QPointF(w, 0), width, color);
    }
    // Subtracting the bar's own width before halving centres it: a bar of w / 5 starts at 0.4 w
    // and ends at 0.6 w.
    f.rect((w - w / 5.0) / 2.0, 0, w / 5.0, h, "#FFFFFF");
    f.rect(0, (h - h / 3.0) / 2.0, w, h / 3.0, "#FFFFFF");
    f.rect((w - w / 9.0) / 2.0, 0, w / 9.0, h, "#C8102E");
    f.rect(0, (h - h / 5.0) / 2.0, w, h / 5.0, "#C8102E");
}

void draw_kr(FlagPainter& f)
{
    const double cx = f.w() / 2.0;
    const double cy = f.h() / 2.0;
    const double r = 0.32 * f.h();
    f.ground("#FFFFFF");
    // Angles run counter-clockwise from 3 o'clock, so the first pie is the upper half and the
    // second the lower.
    f.pie(cx, cy, r, 0, 180, "#CD2E3A");
    f.pie(cx, cy, r, 180, 180, "#0047A0");
    // The two half-size discs go over the straight border and bend it into an S: red reaches below
    // the middle on the left, and blue above it on the right. Painted before the pies, they would
    // vanish.
    f.disc(cx - r / 2.0, cy, r / 2.0, "#CD2E3A");
    f.disc(cx + r / 2.0, cy, r / 2.0, "#0047A0");
    // The pairs are shares of width and height, one for each corner. Each mark is three strokes
    // 4.4 pixels long, set 2 pixels apart.
    for (const auto& [fx, fy] : {std::pair<double, double>{0.15, 0.2}, {0.85, 0.2}, {0.15, 0.8}, {0.85, 0.8}}) {
        const double x = fx * f.w();
        const double y = fy * f.h();
        for (const double dy : {-2.0, 0.0, 2.0})
            f.line(QPointF(x - 2.2, y + dy), QPointF(x + 2.2, y + dy), 0.8, "#111111");
    }
}

}  // namespace

// The row order is part of the contract, since language_row returns positions in it and row 0
// serves as its fallback.
const std::vector<TranslateLanguage>& TRANSLATE_LANGUAGES()
{
    // Built on the first call and deliberately never deleted, so references and pointers into it
    // hold even while other static objects are destroyed at exit.
    static const auto* table = new std::vector<TranslateLanguage>{
        {QStringLiteral("en-US"), QStringLiteral("美国（美式英语）"), QStringLiteral("美式英语（美国英语）")},
        {QStringLiteral("en-GB"), QStringLiteral("英国（英式英语）"), QStringLiteral("英式英语（英国英语）")},
        {QStringLiteral("ja"), QStringLiteral("日本（日语）"), QStringLiteral("日语")},
        {QStringLiteral("ko"), QStringLiteral("韩国（韩语）"), QStringLiteral("韩语")},
        {QStringLiteral("fr"), QStringLiteral("法国（法语）"), QStringLiteral("法语")},
        {QStringLiteral("de"), QStringLiteral("德国（德语）"), QStringLiteral("德语")},
        {QStringLiteral("es"), QStringLiteral("西班牙（西班牙语）"), QStringLiteral("西班牙语")},
        {QStringLiteral("pt"), QStringLiteral("葡萄牙（葡萄牙语）"), QStringLiteral("葡萄牙语")},
        {QStringLiteral("it"), QStringLiteral("意大利（意大利语）"), QStringLiteral("意大利语")},
        {QStringLiteral("ru"), QStringLiteral("俄罗斯（俄语）"), QStringLiteral("俄语")},
        {QStringLiteral("th"), QStringLiteral("泰国（泰语）"), QStringLiteral("泰语")},
        {QStringLiteral("vi"), QStringLiteral("越南（越南语）"), QStringLiteral("越南语")},
        {QStringLiteral("id"), QStringLiteral("印尼（印尼语）"), QStringLiteral("印度尼西亚语")},
        {QStringLiteral("ar"), QStringLiteral("沙特阿拉伯（阿拉伯语）"), QStringLiteral("阿拉伯语")},
    };
    return *table;
}

// An unknown code is returned as it stands, so the caller still has something to show.
QString get_language_display(const QString& code)
{
    const TranslateLanguage* row = find_language(code);
    return row ? row->display : code;
}

// The wording for the prompt, which can differ from the display name: "id" is shown as 印尼（印尼语） but
// instructed as 印度尼西亚语.
QString get_language_instruction(const QString& code)
{
    const TranslateLanguage* row = find_language(code);
    return row ? row->instruction : code;
}

int language_row(const QString& code)
{
    const std::vector<TranslateLanguage>& table = TRANSLATE_LANGUAGES();
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].code == code)
            return static_cast<int>(i);
    }
    // Unknown codes select the first row, so a caller cannot tell them from "en-US" by the result.
    return 0;
}

QString build_translate_system_prompt(const QString& lang_instruction, const QString& speaker, const QString& emotion,
                                      const QString& dialogue_type)
{
    QString text =
        QStringLiteral("你是一名专业的影视配音台词翻译专家。请把中文台词翻译成%1，用于 AI 漫剧的同期配音。\n")
            .arg(lang_instruction);
    // The background heading appears only when at least one of the three details is known, and
    // each empty detail loses its own line.
    if (!speaker.isEmpty() || !emotion.isEmpty() || !dialogue_type.isEmpty()) {
        text += QStringLiteral("台词背景：\n");
        if (!speaker.isEmpty())
            text += QStringLiteral("- 说话人：%1\n").arg(speaker);
        if (!emotion.isEmpty())
            text += QStringLiteral("- 语气：%1\n").arg(emotion);
        if (!dialogue_type.isEmpty())
            text += QStringLiteral("- 台词类型：%1\n").arg(dialogue_type);
    }
    text += QStringLiteral("翻译要求：\n");
    const QStringList rules{
        QStringLiteral("朗读时长一致（最重要）：译文用目标语言自然朗读的时长，必须与中文原文的朗读时长基本一致。"
                       "中文参考语速约每秒 4-5 "
                       "个汉字；请先估算原文的朗读秒数，再控制译文长短，使其自然朗读时长落在相同区间内：偏长则压缩措"
                       "辞，偏短则自然扩充，不得明显超时或过短；"),
        QStringLiteral(
            "口语化可朗读：译文是配音台词，必须符合目标语言地区的日常口语习惯，自然流畅、可直接朗读，避免书面"
            "语与生硬直译；"),
        QStringLiteral("忠于原意与情绪：保留原文的含义、称呼与情绪色彩；人名、专有名词按目标语言习惯处理；"),
        QStringLiteral("只输出译文正文：不要解释、不要引号、不要音标或拼音、不要 markdown 标记、不要输出原文。"),
    };
    QStringList numbered;
    // The numbers come from the position in the list, so a rule can be added or moved without
    // renumbering the texts.
    for (int i = 0; i < rules.size(); ++i)
        numbered << QStringLiteral("%1. %2").arg(i + 1).arg(rules[i]);
    return text + numbered.join(QLatin1Char('\n'));
}

QString build_translate_user_prompt(const QString& chinese_text)
{
    // The line is appended and not inserted with arg(), so percent signs in the dialogue stay
    // untouched.
    return QStringLiteral("请翻译以下中文台词（译文朗读时长需与原文一致）：\n") + chinese_text;
}

QImage draw_flag(const QString& code)
{
    QImage image(FLAG_WIDTH, FLAG_HEIGHT, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it has to be cleared before painting.
    image.fill(Qt::transparent);
    {
        // The inner block destroys the painter before the image is returned. A QImage must not be
        // handed on while a QPainter is still active on it.
        FlagPainter f(image);
        const double w = f.w();
        const double h = f.h();
        if (code == QLatin1String("en-US")) {
            draw_us(f);
        } else if (code == QLatin1String("en-GB")) {
            draw_gb(f);
        } else if (code == QLatin1String("ja")) {
            f.ground("#FFFFFF");
            f.disc(w / 2.0, h / 2.0, 0.3 * h, "#BC002D");
        } else if (code == QLatin1String("ko")) {
            draw_kr(f);
        } else if (code == QLatin1String("fr")) {
            f.vertical_bands({"#0055A4", "#FFFFFF", "#EF4135"});
        } else if (code == QLatin1String("de")) {
            f.horizontal_bands({"#000000", "#DD0000", "#FFCE00"});
        } else if (code == QLatin1String("es")) {
            f.ground("#AA151B");
            // The yellow band starts at a quarter of the height and fills half of it, which leaves
            // a red quarter above and below.
            f.rect(0, h / 4.0, w, h / 2.0, "#F1BF00");
        } else if (code == QLatin1String("pt")) {
            f.rect(0, 0, 0.4 * w, h, "#046A38");
            f.rect(0.4 * w, 0, 0.6 * w, h, "#DA291C");
        } else if (code == QLatin1String("it")) {
            f.vertical_bands({"#009246", "#FFFFFF", "#CE2B37"});
        } else if (code == QLatin1String("ru")) {
            f.horizontal_bands({"#FFFFFF", "#0039A6", "#D52B1E"});
        } else if (code == QLatin1String("th")) {
            // Six equal bands, where the two middle ones share a colour and form one of double
            // height, give the proportions 1:1:2:1:1.
            f.horizontal_bands({"#A51931", "#F4F5F8", "#2D2A4A", "#2D2A4A", "#F4F5F8", "#A51931"});
        } else if (code == QLatin1String("vi")) {
            f.ground("#DA251D");
            f.star(w / 2.0, h / 2.0, 0.32 * h, "#FFDE00");
        } else if (code == QLatin1String("id")) {
            f.rect(0, 0, w, h / 2.0, "#E70011");
            f.rect(0, h / 2.0, w, h / 2.0, "#FFFFFF");
        } else if (code == QLatin1String("ar")) {
            f.ground("#006C35");
            // Both strokes are centred across the width, the upper 0.7 w long and the lower 0.6 w.
            // Their thickness is in pixels and does not grow with the flag.
            f.line(QPointF(0.15 * w, 0.4 * h), QPointF(0.85 * w, 0.4 * h), 1.8, "#FFFFFF");
            f.line(QPointF(0.2 * w, 0.64 * h), QPointF(0.8 * w, 0.64 * h), 1.0, "#FFFFFF");
        } else {
            // A code missing from this chain still gets a full-size picture, so callers never
            // receive an empty image for it.
            f.ground("#CCCCCC");
        }
        // Comes after every branch, so each flag, the grey one included, has the same faint
        // border, which keeps white areas visible on a white background.
        f.frame();
    }
    return image;
}

}  // namespace cq::dialogue_translator
