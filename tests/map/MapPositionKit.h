#pragma once
// The map tab for offscreen tests of its position side: a tab around a real chat engine that is
// never started (nothing is sent), named "Here", and the text of the message box a call opens.

#include "ui/UMsgDlg.h"
#include "map/UMapDlg.h"
#include "net/UChatCore.h"
#include <QTimer>

#include <QApplication>
#include <QFont>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <functional>
#include <memory>

struct TPositionTab
{
    QTemporaryDir Dir;
    std::unique_ptr<TChatEngine> OwnEngine;
    TChatEngine *Engine = nullptr;
    std::unique_ptr<TMapForm> Form;

    // A tab on its own engine, or on AEngine when given.
    explicit TPositionTab(TChatEngine *AEngine = nullptr, const QList<TPeerInfo> &APeers = {})
    {
        QApplication::setFont(QFont("DejaVu Sans", 9));
        if (!AEngine) {
            OwnEngine = std::make_unique<TChatEngine>("Here", Dir.filePath("received"),
                                                      "{00000000-0000-4000-8000-0000000000AA}", 51501);
            AEngine = OwnEngine.get();
        }
        Engine = AEngine;
        Form = std::make_unique<TMapForm>(nullptr, Engine, APeers, false, 0, 0, false);
    }
    ~TPositionTab() { Form.reset(); }  // the tab before its engine
};

// A station of the engine's table named AName (its id "{AName}"), with or without a position.
inline TPeerInfo Peer(const QString &AName, bool AHasPosition, double ALat = 0, double ALon = 0,
                      const QString &AColocation = {})
{
    TPeerInfo P;
    P.Guid = "{" + AName + "}";
    P.Name = AName;
    P.HasPosition = AHasPosition;
    P.Latitude = ALat;
    P.Longitude = ALon;
    P.ColocationId = AColocation;
    return P;
}

// Runs ACall, answers the program message box it opens with OK and returns the box's text
// (empty when none came up).
inline QString BoxTextOf(const std::function<void()> &ACall)
{
    QString Text;
    bool Armed = true;
    QTimer Watch;
    Watch.setInterval(5);
    QObject::connect(&Watch, &QTimer::timeout, [&] {
        auto *Box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!Armed || !Box || !Box->isVisible())
            return;
        Armed = false;
        if (auto *Msg = dynamic_cast<TAppMsgForm *>(Box))
            Text = Msg->Text();
        Box->done(mrOk);
    });
    Watch.start();
    ACall();
    return Text;
}
