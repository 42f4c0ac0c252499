/*
 * Installs Qt's catalogues on the running application, then reads the labels of real message box
 * and button box buttons to prove the Chinese strings are in use.
 */
#include "ui/qt_translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Qt's standard buttons read in Chinese once the catalogues are installed.
TEST(QtTranslations, StandardButtonsAreChinese)
{
    const QStringList installed = cq::install_qt_translations(*qApp);
    // A fatal check: without this catalogue the label comparisons below would only repeat the same
    // failure.
    ASSERT_TRUE(installed.contains(QStringLiteral("qtbase_zh_CN")));

    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), QStringLiteral("继续？"),
                    QMessageBox::Yes | QMessageBox::No);
    // Removing the mnemonic ampersand leaves the shortcut letter, so a label such as "是(&Y)"
    // compares as "是(Y)".
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("是(Y)"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("否(N)"));

    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text().remove(QLatin1Char('&')), QStringLiteral("确定"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("取消"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text().remove(QLatin1Char('&')), QStringLiteral("保存"));
}

}  // namespace
