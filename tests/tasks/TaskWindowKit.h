#pragma once
// What the offscreen tests of the task windows share: modal windows answered one after another
// from inside their own loops, the text of the program's message boxes, and incoming and own
// tasks stored straight into the centre of TaskTestKit.h.

#include "ui/UMsgDlg.h"
#include "tests/support/WhenModalShows.h"
#include "tests/tasks/TaskTestKit.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QtTest/QTest>

#include <functional>
#include <string>
#include <vector>

using TModalAnswer = std::function<void(QDialog *)>;

// TModalAnswers that also fails the test when not every expected window came up.
class TModalRow : public TModalAnswers
{
public:
    explicit TModalRow(std::vector<TModalAnswer> AAnswers)
        : TModalAnswers(AAnswers), FExpected(int(AAnswers.size()))
    {
    }
    ~TModalRow() override { EXPECT_EQ(Answered(), FExpected) << "not every expected window came up"; }

private:
    int FExpected;
};

// A message box: its text to AText, then OK (or Yes with AYes, No otherwise for a question).
inline TModalAnswer MessageBoxText(QString &AText, int AResult = mrOk)
{
    return [&AText, AResult](QDialog *ABox) {
        auto *Msg = dynamic_cast<TAppMsgForm *>(ABox);
        EXPECT_NE(Msg, nullptr) << ABox->windowTitle().toStdString();
        if (Msg)
            AText = Msg->Text();
        ABox->done(AResult);
    };
}

// An input box answered with AText (OK), or cancelled when ACancel.
inline TModalAnswer InputText(const QString &AText, bool ACancel = false)
{
    return [AText, ACancel](QDialog *ABox) {
        auto *Input = qobject_cast<QInputDialog *>(ABox);
        ASSERT_NE(Input, nullptr) << ABox->windowTitle().toStdString();
        if (ACancel) {
            Input->reject();
            return;
        }
        Input->setTextValue(AText);
        Input->accept();
    };
}

// A file dialog answered with APath.
inline TModalAnswer ChooseFile(const QString &APath, QString *ATitle = nullptr)
{
    return [APath, ATitle](QDialog *ABox) {
        auto *Files = qobject_cast<QFileDialog *>(ABox);
        ASSERT_NE(Files, nullptr) << ABox->windowTitle().toStdString();
        if (ATitle)
            *ATitle = Files->windowTitle() + " | " + Files->nameFilters().join(";") + " | " +
                      Files->selectedFiles().value(0);
        // Typed into the name box, as an operator would: selectFile leaves the box alone while
        // it has the focus and the folder's listing has not loaded yet.
        Files->setDirectory(QFileInfo(APath).absolutePath());
        if (auto *Name = Files->findChild<QLineEdit *>("fileNameEdit"))
            Name->setText(QFileInfo(APath).fileName());
        else
            Files->selectFile(APath);
        static_cast<QDialog *>(Files)->accept();
    };
}

// Runs ACall while the row answers, then checks every answer was used.
inline void WithModals(std::vector<TModalAnswer> AAnswers, const std::function<void()> &ACall)
{
    TModalRow Row(std::move(AAnswers));
    ACall();
    QTest::qWait(20);
}

inline const QString Bert = "{B0000000-0000-4000-8000-000000000002}";
inline const QString Carl = "{C0000000-0000-4000-8000-000000000003}";

// A task received from Bert, stored as the centre stores one.
inline TTask StoreIncoming(TTaskCenter &ACenter, const QString &AId, const QString &ATitle,
                           const QString &ACategory = QString(), const QString &AMyStatus = QString(),
                           bool AWithdrawn = false, QList<TTaskField> AFields = {})
{
    TTask T;
    T.Id = AId;
    T.Incoming = true;
    T.CreatorGuid = Bert;
    T.CreatorName = "Bert";
    T.CreatedUtc = NowUtcIso();
    T.Title = ATitle;
    T.Description = "Watch the band\nand report.";
    T.Priority = 2;
    T.ToText = "Everyone";
    T.Category = ACategory;
    T.MyStatus = AMyStatus;
    T.Withdrawn = AWithdrawn;
    T.Fields = std::move(AFields);
    ACenter.StoreTask(T);
    ACenter.AddEvent(QString(), AId, T.CreatedUtc, Bert, "Bert", "SENT", "To Everyone");
    return T;
}
