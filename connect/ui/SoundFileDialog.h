#pragma once
// The sound file dialogs: where to save a recording (with a panel for the
// sample size and the file type) and which file to play onto tape (the type
// told by the extension). Both show one filter, sound files with the
// extensions wav and aif, matched in any case, since this platform's names
// are case-sensitive and the program itself proposes "Track 1.Wav".
//
// The first dialog of each class opens in the program's sound folder: the
// user's music folder, created if missing (the program's own folder, where
// it would open on a system with a writable program folder, sits among the
// system's programs here). Later dialogs open where the file dialog was last
// used.
//
// Thread: the user-interface thread only.

#include <QFileDialog>

#include <cstdint>
#include <string>

class QCheckBox;
class QLineEdit;
class QRadioButton;

inline constexpr int16_t kSampleSizes[2] = { 16, 24 };

// The folder the first dialog of each class opens in (created if missing).
QString ProgramSoundFolder();

class ASoundFileDialog : public QFileDialog {
    Q_OBJECT
public:
    static constexpr int kSampleSizeGroupId = 1122;
    static constexpr int kFileTypeGroupId = 1123;
    static constexpr int k16BitId = 1124;
    static constexpr int k24BitId = 1125;
    static constexpr int kWavId = 1127;
    static constexpr int kAiffId = 1128;
    static constexpr int kBroadcastWaveId = 1129;

    explicit ASoundFileDialog(const QString& initialName, QWidget* parent = nullptr);
    ~ASoundFileDialog() override;

    // Shows the dialog modally with gDialogOpen set: IDOK or IDCANCEL.
    int DoModal();
    // 0 WAV, 1 AIFF, as chosen when the dialog closed.
    int16_t GetFileType() const { return fileTypeIndex; }
    // 16 or 24, as chosen when the dialog closed.
    int16_t GetSampleSize() const { return kSampleSizes[sampleSizeIndex == 1 ? 1 : 0]; }
    // The "Broadcast Wave" box as the dialog closed. It opens as the user
    // preference has it and, on OK, stores its state there: recorded WAV
    // files then carry a bext time reference, and WAV files played without
    // ZvTc data go to theirs.
    bool GetBroadcastWave() const { return broadcastWave; }
    // Full path of the chosen file (the default extension added when the
    // user gave none); empty before OK.
    std::string GetPathName() const;

    // The added panel and its controls.
    QWidget* Panel() const { return panel; }
    QRadioButton* PanelButton(int id) const;
    QCheckBox* BroadcastWaveBox() const;
    // The file name box of the dialog.
    QLineEdit* FileNameBox() const;

    // Makes the next dialog of this class open in ProgramSoundFolder again,
    // as at program start.
    static void RearmInitialFolder();

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void OnFileType(int16_t type);

    QWidget* panel = nullptr;
    int16_t sampleSizeIndex = 0;
    int16_t fileTypeIndex = 0;
    bool broadcastWave = false;
};

class ASoundFileOpenDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit ASoundFileOpenDialog(QWidget* parent = nullptr);
    ~ASoundFileOpenDialog() override;

    // Shows the dialog modally with gDialogOpen set: IDOK or IDCANCEL.
    int DoModal();
    // The type by the chosen file's extension, compared in lower case: "wav"
    // gives 0, "aif" gives 1, and true; anything else (also "aiff" and no
    // extension) gives false and leaves type as it was.
    bool GetFileType(int16_t& type) const;
    std::string GetPathName() const;

    static void RearmInitialFolder();

protected:
    void showEvent(QShowEvent* e) override;
};

// The file type an extension names, as the open dialog tells it.
bool SoundFileTypeOfPath(const std::string& path, int16_t& type);
// The file name with its type's extension: the name cut at the first point of
// its last path component, then ".Wav" (type 0) or ".Aif" (type 1).
QString RenameForFileType(const QString& name, int16_t type);
