// The save and open dialogs for track files: the added panel, the renaming,
// the results, the types by extension and the filter, on real folders.

#include "connect/shell/DialogOpen.h"
#include "connect/shell/UserPreferences.h"
#include "connect/ui/DialogTemplate.h"
#include "connect/ui/MessageBox.h"
#include "connect/ui/SoundFileDialog.h"
#include "tests/ui/QtTestMain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/Profile.h"

#include <set>

namespace {

QString MakeFolder(const QString& name)
{
    const QString path = TestHome() + QStringLiteral("/") + name;
    QDir().mkpath(path);
    return path;
}

void Touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

// Names the dialog's folder view lists (enabled entries only).
std::set<std::string> ListedNames(QFileDialog& dialog)
{
    std::set<std::string> names;
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    if (!view || !view->model()) return names;
    QAbstractItemModel* model = view->model();
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row) {
        const QModelIndex index = model->index(row, 0, root);
        if (model->flags(index) & Qt::ItemIsEnabled) names.insert(model->data(index).toString().toStdString());
    }
    return names;
}

// The dialog's Save or Open button, as a click on it does.
void PressAccept(QFileDialog& dialog)
{
    auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* button = box
        ? box->button(dialog.acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save : QDialogButtonBox::Open)
        : nullptr;
    if (button && button->isEnabled()) {
        button->click();
    } else {
        static_cast<QDialog&>(dialog).accept();
    }
}

}  // namespace

TEST(SoundFileDialog, PanelDefaultsRenamingAndResults)
{
    const QString folder = MakeFolder(QStringLiteral("save"));
    struct ACase {
        const char* initialName;
        bool choose24;
        bool chooseAiff;
        const char* nameAfterAiff;
        const char* savedName;
        int16_t size;
        int16_t type;
    };
    const ACase cases[] = {
        { "Track 1 & 2.Wav", true, true, "Track 1 & 2.Aif", "Track 1 & 2.Aif", 24, 1 },
        { "my.take.wav", false, true, "my.Aif", "my.Aif", 16, 1 },
        { "Track 3.Wav", true, false, nullptr, "Track 3.Wav", 24, 0 },
        { "Track 4", false, false, nullptr, "Track 4.Wav", 16, 0 },
    };
    for (const ACase& c : cases) {
        SCOPED_TRACE(c.initialName);
        ASoundFileDialog dialog(QString::fromLatin1(c.initialName));
        dialog.setDirectory(folder);
        bool openWhileShown = false;
        WhenModalOpens(
            [&](QWidget*) {
                openWhileShown = gDialogOpen;
                // A new dialog always opens with 16 bit and WAV.
                EXPECT_EQ(dialog.PanelButton(ASoundFileDialog::k16BitId)->text(), QStringLiteral("16 bit"));
                EXPECT_EQ(dialog.PanelButton(ASoundFileDialog::k24BitId)->text(), QStringLiteral("20/24 bit"));
                EXPECT_EQ(dialog.PanelButton(ASoundFileDialog::kWavId)->text(), QStringLiteral("WAV"));
                EXPECT_EQ(dialog.PanelButton(ASoundFileDialog::kAiffId)->text(), QStringLiteral("AIFF"));
                EXPECT_TRUE(dialog.PanelButton(ASoundFileDialog::k16BitId)->isChecked());
                EXPECT_TRUE(dialog.PanelButton(ASoundFileDialog::kWavId)->isChecked());
                EXPECT_EQ(dialog.FileNameBox()->text(), QString::fromLatin1(c.initialName));
                if (c.choose24) QTest::mouseClick(dialog.PanelButton(ASoundFileDialog::k24BitId), Qt::LeftButton);
                if (c.chooseAiff) {
                    QTest::mouseClick(dialog.PanelButton(ASoundFileDialog::kAiffId), Qt::LeftButton);
                    EXPECT_EQ(dialog.FileNameBox()->text(), QString::fromLatin1(c.nameAfterAiff));
                    // The two groups are separate: the size stays chosen.
                    EXPECT_EQ(dialog.PanelButton(ASoundFileDialog::k24BitId)->isChecked(), c.choose24);
                }
                if (std::string(c.initialName) == "Track 1 & 2.Wav") {
                    SaveScreenshot(&dialog, QStringLiteral("sound-file-save-dialog"));
                }
                PressAccept(dialog);
            },
            "the save dialog");
        ASSERT_EQ(dialog.DoModal(), IDOK);
        EXPECT_TRUE(openWhileShown);
        EXPECT_FALSE(gDialogOpen);
        EXPECT_EQ(dialog.GetSampleSize(), c.size);
        EXPECT_EQ(dialog.GetFileType(), c.type);
        EXPECT_EQ(
            dialog.GetPathName(), (folder + QStringLiteral("/") + QString::fromLatin1(c.savedName)).toStdString());
    }
}

TEST(SoundFileDialog, TypeButtonsRenameBackAndForthAndCancelStillReadsThePanel)
{
    ASoundFileDialog dialog(QStringLiteral("Track 1.Wav"));
    dialog.setDirectory(MakeFolder(QStringLiteral("save2")));
    WhenModalOpens(
        [&](QWidget*) {
            QTest::mouseClick(dialog.PanelButton(ASoundFileDialog::kAiffId), Qt::LeftButton);
            EXPECT_EQ(dialog.FileNameBox()->text(), QStringLiteral("Track 1.Aif"));
            EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("Aif"));
            QTest::mouseClick(dialog.PanelButton(ASoundFileDialog::kWavId), Qt::LeftButton);
            EXPECT_EQ(dialog.FileNameBox()->text(), QStringLiteral("Track 1.Wav"));
            EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("Wav"));
            QTest::mouseClick(dialog.PanelButton(ASoundFileDialog::kAiffId), Qt::LeftButton);
            QTest::mouseClick(dialog.PanelButton(ASoundFileDialog::k24BitId), Qt::LeftButton);
            dialog.reject();
        },
        "the save dialog");
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.GetFileType(), 1);
    EXPECT_EQ(dialog.GetSampleSize(), 24);
    EXPECT_EQ(dialog.GetPathName(), "");
}

TEST(SoundFileDialog, AsksBeforeOverwritingAnExistingFile)
{
    const QString folder = MakeFolder(QStringLiteral("overwrite"));
    Touch(folder + QStringLiteral("/Track 5.Wav"));
    ASoundFileDialog dialog(QStringLiteral("Track 5.Wav"));
    dialog.setDirectory(folder);
    int questions = 0;
    WhenModalOpens(
        [&](QWidget*) {
            // First answer No: the dialog stays open. Then Yes.
            for (auto answer : { QMessageBox::No, QMessageBox::Yes }) {
                WhenModalOpens(
                    [&, answer](QWidget* box) {
                        auto* message = qobject_cast<QMessageBox*>(box);
                        ASSERT_NE(message, nullptr) << "no question before overwriting";
                        ++questions;
                        message->button(answer)->click();
                    },
                    "the overwrite question");
                PressAccept(dialog);
                if (answer == QMessageBox::No) {
                    EXPECT_TRUE(dialog.isVisible()) << "No still saved";
                }
            }
        },
        "the save dialog");
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(dialog.GetPathName(), (folder + QStringLiteral("/Track 5.Wav")).toStdString());
}

TEST(SoundFileDialog, FilterShowsBothExtensionsInAnyCase)
{
    const QString folder = MakeFolder(QStringLiteral("filter"));
    for (const char* name : { "Track 1.Wav", "take.wav", "LOUD.WAV", "b.AIF", "c.aif", "d.txt", "e.aiff", "f" }) {
        Touch(folder + QStringLiteral("/") + QString::fromLatin1(name));
    }
    const std::set<std::string> expected = { "Track 1.Wav", "take.wav", "LOUD.WAV", "b.AIF", "c.aif" };
    ASoundFileOpenDialog open;
    open.setDirectory(folder);
    ASoundFileDialog save(QStringLiteral("x.Wav"));
    save.setDirectory(folder);
    for (QFileDialog* dialog : { static_cast<QFileDialog*>(&open), static_cast<QFileDialog*>(&save) }) {
        dialog->show();
        EXPECT_TRUE(WaitFor([&] { return ListedNames(*dialog) == expected; }))
            << "listed " << ListedNames(*dialog).size() << " names";
        EXPECT_EQ(dialog->nameFilters().value(0), QStringLiteral("Sound files (*.wav; *.aif)"));
        if (dialog == &open) SaveScreenshot(dialog, QStringLiteral("sound-file-open-dialog"));
        dialog->hide();
    }
}

TEST(SoundFileOpenDialog, TypeFromTheExtension)
{
    struct ACase {
        const char* path;
        bool known;
        int16_t type;
    };
    const ACase cases[] = {
        { "/m/Track 1.Wav", true, 0 },
        { "/m/a.wav", true, 0 },
        { "/m/a.WAV", true, 0 },
        { "/m/a.wAv", true, 0 },
        { "/m/b.aif", true, 1 },
        { "/m/b.AIF", true, 1 },
        { "/m/c.aiff", false, 0 },
        { "/m/noext", false, 0 },
        { "/m/dir.wav/noext", false, 0 },
        { "/m/x.wav.txt", false, 0 },
        { "", false, 0 },
    };
    for (const ACase& c : cases) {
        SCOPED_TRACE(c.path);
        int16_t type = 7;
        EXPECT_EQ(SoundFileTypeOfPath(c.path, type), c.known);
        EXPECT_EQ(type, c.known ? c.type : 7) << "an unknown extension changed the type";
    }
}

TEST(SoundFileOpenDialog, OpensAChosenFileAndTellsItsType)
{
    const QString folder = MakeFolder(QStringLiteral("open"));
    Touch(folder + QStringLiteral("/Take.AIF"));
    ASoundFileOpenDialog dialog;
    dialog.setDirectory(folder);
    bool openWhileShown = false;
    WhenModalOpens(
        [&](QWidget*) {
            openWhileShown = gDialogOpen;
            // The user picks the file once the folder is listed.
            EXPECT_TRUE(WaitFor([&] { return ListedNames(dialog).count("Take.AIF") == 1; }))
                << "Take.AIF was not listed";
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QStringLiteral("Take.AIF"));
            PressAccept(dialog);
        },
        "the open dialog");
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(openWhileShown);
    EXPECT_FALSE(gDialogOpen);
    EXPECT_EQ(dialog.GetPathName(), (folder + QStringLiteral("/Take.AIF")).toStdString());
    int16_t type = -1;
    EXPECT_TRUE(dialog.GetFileType(type));
    EXPECT_EQ(type, 1);
}

TEST(SoundFileDialogs, OnlyTheFirstOfEachClassOpensInTheProgramFolder)
{
    const QString music = ProgramSoundFolder();
    EXPECT_EQ(music, TestHome() + QStringLiteral("/Music"));
    EXPECT_TRUE(QDir(music).exists()) << "the music folder was not created";
    const QString elsewhere = MakeFolder(QStringLiteral("elsewhere"));

    ASoundFileDialog::RearmInitialFolder();
    ASoundFileOpenDialog::RearmInitialFolder();
    {
        ASoundFileDialog first(QStringLiteral("Track 1.Wav"));
        EXPECT_EQ(first.directory().absolutePath(), music);
        // The user goes elsewhere in it.
        first.setDirectory(elsewhere);
    }
    {
        ASoundFileOpenDialog firstOpen;
        EXPECT_EQ(firstOpen.directory().absolutePath(), music) << "the open dialog's first time was taken";
        firstOpen.setDirectory(elsewhere);
    }
    ASoundFileDialog second(QStringLiteral("Track 2.Wav"));
    EXPECT_EQ(second.directory().absolutePath(), elsewhere);
    ASoundFileOpenDialog secondOpen;
    EXPECT_EQ(secondOpen.directory().absolutePath(), elsewhere);
}

// The Broadcast Wave box: off until the user turns it on, then remembered in
// the user preferences across dialogs; Cancel changes nothing.
TEST(SoundFileDialog, BroadcastWaveBoxIsRememberedOnSaveOnly)
{
    ProfileSetRegistryKey("Orvune", "Zeva Connect");
    SetUserOption(kBroadcastWaveOption, false);
    // Off again for the next test, however this one ends.
    struct AOffAtTheEnd {
        ~AOffAtTheEnd() { SetUserOption(kBroadcastWaveOption, false); }
    } offAtTheEnd;
    const QString folder = MakeFolder(QStringLiteral("bwf"));
    struct AStep {
        bool opensChecked;
        bool click;
        bool save;
        bool remembered;
    };
    const AStep steps[] = {
        { false, true, false, false },  // turned on, then cancelled
        { false, true, true, true },    // turned on and saved
        { true, false, true, true },    // opens on; saved as it is
        { true, true, false, true },    // turned off, cancelled
        { true, true, true, false },    // turned off and saved
        { false, false, true, false },
    };
    int n = 0;
    for (const AStep& step : steps) {
        SCOPED_TRACE(++n);
        ASoundFileDialog dialog(QStringLiteral("Track 1.Wav"));
        dialog.setDirectory(folder);
        WhenModalOpens(
            [&](QWidget*) {
                QCheckBox* box = dialog.BroadcastWaveBox();
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->text(), QStringLiteral("Broadcast Wave (bext time reference)"));
                EXPECT_EQ(box->isChecked(), step.opensChecked);
                if (step.click) QTest::mouseClick(box, Qt::LeftButton);
                if (step.save)
                    PressAccept(dialog);
                else
                    dialog.reject();
            },
            "the save dialog");
        EXPECT_EQ(dialog.DoModal(), step.save ? IDOK : IDCANCEL);
        if (step.save) {
            EXPECT_EQ(dialog.GetBroadcastWave(), step.remembered);
        }
        EXPECT_EQ(GetUserOption(kBroadcastWaveOption), step.remembered);
    }
}
