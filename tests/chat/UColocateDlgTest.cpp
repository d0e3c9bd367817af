// The "I'm next to..." picker offscreen: one line per station in the order given, ticked where
// the station carries this station's grouping, the ticked stations in line order, the designed
// geometry; and the main window's two Edit menu commands around a real station. With
// KELVOR_SCREENSHOT_DIR set, the picker is also saved there as colocate-picker.png (run under
// Xvfb with QT_QPA_PLATFORM=xcb to look at it as the desktop draws it).

#include "chat/UColocateDlg.h"

#include "ui/UMsgDlg.h"
#include "window/Unit1.h"
#include "window/Unit1Parts.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/WhenModalShows.h"
#include "tests/support/QtPrinters.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString Group = "{6A000000-0000-4000-8000-00000000006A}";

TPeerInfo Station(const QString &AGuid, const QString &AName, const QString &AColocationId)
{
    TPeerInfo P;
    P.Guid = AGuid;
    P.Name = AName;
    P.ColocationId = AColocationId;
    return P;
}

QList<TPeerInfo> Stations()
{
    return {Station("{A}", "Anna", Group), Station("{B}", "Bert", QString()), Station("{C}", "Carl", "{OTHER}"),
            Station("{D}", "Dora", Group)};
}

}  // namespace

TEST(UColocateDlg, LinesTicksAndTheTickedStationsInLineOrder)
{
    SetMainWindowPPI(96);
    TColocateForm Form(nullptr, Stations(), "Me", Group);
    EXPECT_EQ(Form.windowTitle(), "I'm next to...");
    EXPECT_EQ(Form.lblHint->text(), "Tick everyone sitting with you. All clients will show you grouped together in "
                                    "the people list, in a shared colour.");
    EXPECT_TRUE(Form.lblHint->wordWrap());
    EXPECT_EQ(Form.lblMe->text(), "Me  (you - always included)");
    EXPECT_TRUE(Form.lblMe->font().bold());
    ASSERT_EQ(Form.FClb->count(), 4);
    QStringList Lines, Ticked;
    for (int I = 0; I < Form.FClb->count(); ++I) {
        Lines << Form.FClb->item(I)->text();
        if (Form.FClb->item(I)->checkState() == Qt::Checked)
            Ticked << Lines.last();
    }
    EXPECT_EQ(Lines, (QStringList{"Anna", "Bert", "Carl", "Dora"}));
    EXPECT_EQ(Ticked, (QStringList{"Anna", "Dora"}));
    EXPECT_EQ(Form.GetSelectedGuids(), (QStringList{"{A}", "{D}"}));

    // As the desktop draws it, with this station's grouping ticked.
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    if (!Dir.isEmpty()) {
        Form.show();
        QTest::qWait(200);
        QDir().mkpath(Dir);
        EXPECT_TRUE(Form.grab().save(QDir(Dir).filePath("colocate-picker.png")));
    }

    Form.FClb->item(0)->setCheckState(Qt::Unchecked);
    Form.FClb->item(2)->setCheckState(Qt::Checked);
    Form.FClb->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(Form.GetSelectedGuids(), (QStringList{"{B}", "{C}", "{D}"}));

    // Alone: nothing is ticked, also where a station carries no id either.
    TColocateForm Alone(nullptr, Stations(), "Me", QString());
    EXPECT_TRUE(Alone.GetSelectedGuids().isEmpty());
}

TEST(UColocateDlg, DesignedGeometryAndButtons)
{
    SetMainWindowPPI(96);
    TColocateForm Form(nullptr, Stations(), "Me", QString());
    EXPECT_EQ(Form.size(), QSize(420 - 16, 420 - 39));  // the outer 420 x 420 less frame and caption
    EXPECT_EQ(Form.pnlButtons->geometry(), QRect(0, Form.height() - 44, Form.width(), 44));
    EXPECT_EQ(Form.btnTogether->text(), "We're together");
    EXPECT_EQ(Form.btnTogether->geometry(), QRect(Form.width() - 230, 8, 130, 28));
    EXPECT_TRUE(Form.btnTogether->isDefault());
    EXPECT_EQ(Form.btnCancel->text(), "Cancel");
    EXPECT_EQ(Form.btnCancel->geometry(), QRect(Form.width() - 94, 8, 86, 28));
    EXPECT_GT(Form.FClb->height(), 200);
    EXPECT_LE(Form.FClb->geometry().bottom(), Form.pnlButtons->geometry().top());

    // "We're together" ends with OK, Cancel and Esc with Cancel.
    WhenModalShows([](QDialog *ABox) { static_cast<TColocateForm *>(ABox)->btnTogether->click(); });
    EXPECT_EQ(Form.exec(), mrOk);
    WhenModalShows([](QDialog *ABox) { QTest::keyClick(ABox, Qt::Key_Escape); });
    EXPECT_EQ(Form.exec(), QDialog::Rejected);
}

TEST(UColocateDlg, TheEditMenuOffersBothCommandsAndSaysWhenNobodyIsOnline)
{
    QApplication::setFont(QFont("DejaVu Sans", 9));
    SetMainWindowPPI(96);
    AppClosing = false;
    auto Form = std::make_unique<TForm1>();
    ASSERT_NE(NamedChild<QAction>(*Form, "miNextTo"), nullptr);
    EXPECT_EQ(NamedChild<QAction>(*Form, "miNextTo")->text(), "I'm next to...");
    EXPECT_EQ(NamedChild<QAction>(*Form, "miAloneAgain")->text(), "I'm alone again");
    EXPECT_TRUE(Form->Menu(TMenuSlot::Edit)->actions().contains(NamedChild<QAction>(*Form, "miNextTo")));
    EXPECT_TRUE(Form->Menu(TMenuSlot::Edit)->actions().contains(NamedChild<QAction>(*Form, "miAloneAgain")));
    ASSERT_TRUE(Form->Core().Conversations());
    ASSERT_TRUE(Form->Core().Conversations()->CurrentPeers().isEmpty());  // alone in its namespace

    QString Text;
    WhenModalShows([&Text](QDialog *ABox) {
        if (auto *Msg = dynamic_cast<TAppMsgForm *>(ABox))
            Text = Msg->Text();
        ABox->done(mrOk);
    });
    NamedChild<QAction>(*Form, "miNextTo")->trigger();
    EXPECT_EQ(Text, "Nobody else is online to sit next to yet.");

    // Alone already: "I'm alone again" changes and logs nothing.
    QStringList Lines;
    Form->Core().AppLog().OnLine = [&Lines](const QString &ALine) { Lines << ALine; };
    NamedChild<QAction>(*Form, "miAloneAgain")->trigger();
    EXPECT_TRUE(Lines.isEmpty());
    EXPECT_TRUE(Form->Core().Engine()->MyColocationId().isEmpty());
    Form->Core().AppLog().OnLine = nullptr;  // the closing line comes after Lines is gone
}
