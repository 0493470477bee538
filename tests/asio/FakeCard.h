#pragma once
// A recording stand-in for the card, for unit tests of the driver object: it
// answers from fields a test sets and logs every setting the driver makes.
// Installed through AAsioCardScope before a driver object is created.

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "asio/AsioCard.h"

struct AFakeCard {
    static inline std::mutex mutex;
    static inline std::vector<std::string> calls;  // settings, in order
    static inline std::atomic<uint32_t> rate { 48000 };
    static inline std::atomic<bool> master { true };
    static inline std::atomic<int32_t> clockMode { 1 };
    static inline std::atomic<bool> mtc { false };
    static inline std::atomic<int32_t> recentBuffer { 0 };
    static inline std::atomic<uint32_t> currentSample { 0 };
    static inline std::atomic<uint32_t> now { 1000 };
    static inline std::atomic<uint32_t> recentTime { 0 };  // card ms at the last half crossing
    static inline std::atomic<int> sleeps { 0 };
    // A crossing the card makes while the driver works: with crossAfterReads
    // set to n > 0, the n-th read of the crossing time from now on still
    // answers recentTime, and after it the card is at crossTo with
    // crossTime as its last crossing.
    static inline std::atomic<int> crossAfterReads { 0 };
    static inline std::atomic<int32_t> crossTo { 0 };
    static inline std::atomic<uint32_t> crossTime { 0 };

    static void Reset()
    {
        std::lock_guard<std::mutex> hold(mutex);
        calls.clear();
        rate = 48000;
        master = true;
        clockMode = 1;
        mtc = false;
        recentBuffer = 0;
        currentSample = 0;
        now = 1000;
        recentTime = 0;
        sleeps = 0;
        crossAfterReads = 0;
    }
    static void Log(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(mutex);
        calls.push_back(call);
    }
    static std::vector<std::string> TakeCalls()
    {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

    static AAsioCard Table()
    {
        AAsioCard card {};
        card.getSampleRate = [] { return rate.load(); };
        card.setSampleRate = [](uint32_t r) {
            rate = r;
            Log("SetSampleRate " + std::to_string(r));
        };
        card.isMaster = [] { return master.load(); };
        card.setClockMode = [](int32_t m) {
            clockMode = m;
            Log("SetClockMode " + std::to_string(m));
        };
        card.getClockMode = [] { return clockMode.load(); };
        card.enableMTC = [](int32_t on) {
            mtc = on != 0;
            Log("EnableMTC " + std::to_string(on));
        };
        card.isMTCEnabled = [] { return mtc.load(); };
        card.setOpticalThru = [](int32_t channel, int32_t on) {
            Log("SetOpticalThru " + std::to_string(channel) + " " + std::to_string(on));
        };
        card.startInterrupts = [] { Log("StartInterrupts"); };
        card.stopInterrupts = [] { Log("StopInterrupts"); };
        card.getRecentBuffer = [] { return recentBuffer.load(); };
        card.getCurrentSample = [] { return currentSample.load(); };
        card.getRecentTime = [] {
            const uint32_t t = recentTime.load();
            if (crossAfterReads.load() > 0 && crossAfterReads.fetch_sub(1) == 1) {
                recentTime = crossTime.load();
                recentBuffer = crossTo.load();
            }
            return t;
        };
        card.now = [] { return now.load(); };
        card.sleep = [](DWORD ms) {
            ++sleeps;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        };
        card.openKernelDriver = []() -> HANDLE { return nullptr; };  // no kernel driver
        return card;
    }
};
