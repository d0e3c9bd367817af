#pragma once
// The network and time tools' part of the main window. Each tool keeps its own section.

#include <QObject>
#include <QStringList>

class QAction;
class TForm1;
class TStationsForm;

class TToolsPart : public QObject
{
    Q_OBJECT

public:
    explicit TToolsPart(TForm1 &AForm);

    // ---- remote stations
    // Edit > "Remote Stations...", the local tab "local:stations" and the received lists.
    void BuildRemoteStations();
    void OpenStationsTab();
    QStringList KnownStationAddresses() const;
    void ApplyRemoteStations();
    void StationsUndoRequest();
    bool ConfirmStationsLeave();
    void SyncStationsTab();  // the engine's list changed by a merge
    void StationsApplyTheme();  // the colour scheme changed

    QAction *miRemoteStations = nullptr;
    TStationsForm *FStationsForm = nullptr;

private:
    TForm1 &FForm;
};
