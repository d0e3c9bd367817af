#pragma once
// The Network check tab (the local tab "local:netcheck"): a bar with "Run again", "Copy all"
// and the state, and the check's lines in a read-only monospace text. Main thread only.

#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TNetCheckView : public QWidget
{
public:
    explicit TNetCheckView(QWidget *AOwner = nullptr);

    // Fills AHost (null: only the flags; the local tabs give it its host).
    void EmbedIn(QWidget *AHost);
    void Clear();
    // Appends a line and keeps the last line in view.
    void AddLine(const QString &AText);
    // "Run again" is enabled exactly when not running; the state says so, or the finish time.
    void SetRunning(bool ARunning);
    void FocusResults();
    // Every line, each ended by a line break.
    QString AllLines() const;

    std::function<void(QObject *ASender)> OnRun;

    QPushButton *FBtnRun = nullptr;
    QPushButton *FBtnCopy = nullptr;
    QLabel *FLblState = nullptr;
    QPlainTextEdit *FMemo = nullptr;

private:
    void RunClick();
    void CopyClick();
    QWidget *FBar = nullptr;
};
