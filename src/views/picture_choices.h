// The pictures chosen (or dropped) for records whose decode has not answered
// yet. A chosen file is decoded at the size its preview shows it, on a
// decoding thread (a 12000 x 12000 picture takes seconds, and the window
// keeps answering): the decode tells whether the file is a picture at all
// and leaves its preview in the cache, so the record takes the file when
// that answer comes and its preview shows at once. Meanwhile the choice
// follows its record — the caller's `Target` says which record (an anchor, a
// keyed reference) and which of its pictures — a newer choice for the same
// picture replaces it, and `forget` (the picture deleted) drops it.
// GUI thread only; a member of its owner.
#pragma once

#include "views/media_preview.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace cq {

template <class Target>
class PictureChoices {
public:
    // Whether two targets are the same picture of the same record, where
    // their records stand now.
    using Same = std::function<bool(const Target& a, const Target& b)>;
    // The answer of a choice still standing: whether `path` decoded as a
    // picture.
    using Answer = std::function<void(const Target& target, const QString& path, bool decoded)>;

    PictureChoices(QObject* owner, Same same) : owner_(owner), same_(std::move(same)) {}
    PictureChoices(const PictureChoices&) = delete;
    PictureChoices& operator=(const PictureChoices&) = delete;

    // Decodes `path` for the picture `target` at `box`, with "正在加载…" in
    // `shown_in` meanwhile when the record is on show there (else null). A
    // choice still out for the same picture is dropped. `answer` may come at
    // once, when the preview cache holds the picture already.
    void choose(Target target, const QString& path, const QSize& box, QLabel* shown_in, Answer answer)
    {
        forget(target);
        const quint64 number = ++last_;
        pending_.push_back({number, std::move(target)});
        const QPointer<QObject> owner(owner_);
        auto ready = [this, owner, number, path, answer = std::move(answer)](const QPixmap& preview) {
            if (!owner)
                return;  // the label outlived the owner, and this with it
            const auto it = std::find_if(pending_.begin(), pending_.end(),
                                         [number](const Pending& p) { return p.number == number; });
            if (it == pending_.end())
                return;  // replaced by a newer choice or forgotten meanwhile
            const Target taken = std::move(it->target);
            pending_.erase(it);
            answer(taken, path, !preview.isNull());
        };
        if (shown_in)
            show_preview_later(shown_in, path, box, false, std::move(ready));
        else
            preview_later(owner_, path, box, false, std::move(ready));
    }

    // Drops the choices still out for the picture `target`.
    void forget(const Target& target)
    {
        pending_.erase(
            std::remove_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return same_(p.target, target); }),
            pending_.end());
    }

    // Whether a choice is still out for the picture `target`.
    bool pending(const Target& target) const
    {
        return std::any_of(pending_.begin(), pending_.end(), [&](const Pending& p) { return same_(p.target, target); });
    }

private:
    struct Pending {
        quint64 number = 0;
        Target target;
    };

    QObject* owner_;
    Same same_;
    std::vector<Pending> pending_;
    quint64 last_ = 0;
};

}  // namespace cq
