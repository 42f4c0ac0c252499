#include "ui/image_preview.h"

#include "data/path_utils.h"

#include <QIcon>
#include <QWidget>

namespace cq {

void apply_window_icon(QWidget* window)
{
    if (!window)
        return;
    const QString icon = get_app_icon_path();
    if (!is_file_path_valid(icon))
        return;
    const QIcon ic(icon);
    if (!ic.isNull())
        window->setWindowIcon(ic);
}

}  // namespace cq
