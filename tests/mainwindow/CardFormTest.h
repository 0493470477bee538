// A test fixture of the main window on a virtual card: it starts a card with
// the given options, opens the engine on it and shows a frame with a scripted
// form; TearDown closes all of it in the reverse order.
#pragma once

#include "tests/mainwindow/MainWindowTest.h"

#include "connect/ui/ClickEdit.h"
#include "connect/ui/FrameWindow.h"
#include "platform/Time.h"
#include "tests/support/ZevaTestCard.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace mwtest {

class ACardFormTest : public ::testing::Test {
protected:
    void Start(zevatest::ACardOptions options)
    {
        ClearMessages();
        card = std::make_unique<zevatest::ATestCard>(options);
        std::string why;
        ASSERT_TRUE(card->Start(&why)) << why;
        ASSERT_EQ(engine.Open(), 0) << "the engine did not open on the card";
        frame = std::make_unique<AFrameWindow>(engine);
        form = new AScriptedForm(engine, frame.get(), frame.get());
        frame->SetMainForm(form);
        ASSERT_TRUE(form->Created());
        frame->show();
        // The first run always counts as a change: the engine learns the
        // mode; the buttons show it from the next run on.
        form->PeriodicUpdate();
        form->PeriodicUpdate();
    }
    // A card of its own with its clock on a thread, as the daemon runs it,
    // at `speed` times real time; the frame shown and active, so that keys
    // sent to `window` reach it as the window system delivers them.
    void StartActiveOnTheCard(double speed = 4.0)
    {
        zevatest::ACardOptions o;
        o.threaded = true;
        o.speed = speed;
        Start(o);
        if (::testing::Test::HasFatalFailure()) return;
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get())) << "the main window did not become active";
        window = frame->windowHandle();
        ASSERT_NE(window, nullptr);
    }
    // Auto Transfer on over [start, end), set through the form's fields.
    void SetAutoTransferRange(const ATapeTime& start, const ATapeTime& end)
    {
        engine.SetAutoTransfer(true);
        form->PeriodicUpdate();
        form->StartField()->value = start;
        form->StartField()->Refresh(0);
        form->EndField()->value = end;
        form->EndField()->Refresh(0);
    }
    // One idle pass as the application runs it: the form's periodic update,
    // the status text, the tape map, then the events that came meanwhile.
    virtual void Pass()
    {
        form->PeriodicUpdate();
        frame->UpdateStatusText();
        frame->FollowTapeMap();
        QApplication::processEvents();
    }
    bool PassUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        const uint32_t until = GetTickCount() + uint32_t(timeoutMs);
        while (GetTickCount() < until) {
            Pass();
            if (condition()) return true;
        }
        return condition();
    }
    // A real click on a transport button.
    void Click(int16_t mode)
    {
        QPushButton* button = form->TransportButton(mode);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    }
    void TearDown() override { Finish(); }
    // The frame, the engine and the card gone, as before Start (a test of
    // exactness runs its case again from here).
    void Finish()
    {
        frame.reset();
        form = nullptr;
        window = nullptr;
        engine.Close();
        if (card) card->Stop();
        card.reset();
        ClearMessages();
    }

    AClickClassScope clickClass;
    std::unique_ptr<zevatest::ATestCard> card;
    ATransferEngine engine;
    std::unique_ptr<AFrameWindow> frame;
    AScriptedForm* form = nullptr;
    QWindow* window = nullptr;  // the frame's, from StartActiveOnTheCard
};

}  // namespace mwtest
