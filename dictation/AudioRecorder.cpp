/*
 * Records microphone audio into memory as 32-bit mono floats and keeps a take alive when its input
 * fails. start() reuses a warm session or builds one, captureOutput() collects buffers and feeds
 * the hooks on the sample queue, and stop() returns the samples and lets the session go now or
 * after the warm window. Watchdogs, observers and the default-input listener report trouble on the
 * main queue, mostly through handleDeviceChange(), which rebuilds the session while the samples
 * stay. Control state belongs to the main queue; `lock` guards what the sample queue shares, and
 * the session queue runs the starts and stops in order.
 */
#include "dictation/AudioRecorder.hpp"

#include <any>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "platform/audio/AudioFormat.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/dispatch/WorkItem.hpp"
#include "platform/dsp/Dsp.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/DomainError.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "settings/AppSettings.hpp"
#include "settings/L10n.hpp"
#include "settings/Log.hpp"

namespace quorvel {

namespace capture = platform::audio::capture;
namespace dispatch = platform::dispatch;
using platform::foundation::DomainError;
using platform::foundation::NotificationCenter;

namespace {

// The no-buffer check comes first, so an input that delivers nothing is handled by it before the
// dead-signal check is due; the rebuild then arms both again.
constexpr double noBufferCheckSeconds = 2.0;
constexpr double deadSignalCheckSeconds = 3.0;
constexpr int noBufferGiveUpStrikes = 3;
// Counted over whole buffers: with 512 frames each, the third one brings the sum to 1536, reports
// a level and starts again from 0.
constexpr std::int64_t levelReportFrames = 1300;

// captureOutput() reads the bytes as floats of one channel, so the depth, the float flag and the
// channel count here must change together with it.
nlohmann::json captureSettings() {
    return {
        {capture::formatIDKey, platform::audio::audioFormatLinearPCM},
        {capture::sampleRateKey, AudioRecorder::sampleRate},
        {capture::numberOfChannelsKey, 1},
        {capture::linearPCMBitDepthKey, 32},
        {capture::linearPCMIsFloatKey, true},
        {capture::linearPCMIsBigEndianKey, false},
        {capture::linearPCMIsNonInterleavedKey, true},
    };
}

void cancelJob(std::shared_ptr<dispatch::WorkItem>& item) {
    if (item) item->cancel();
    item.reset();
}

// The executable can no longer be found where the process was started from: its bundle was
// replaced under it, and the system then mutes the process's microphone.
bool executableMissing() {
    // An empty path counts as missing, and so does a failed check, because exists() returns false
    // on an error.
    auto path = platform::foundation::Bundle::main().executablePath();
    if (path.empty()) return true;
    std::error_code ec;
    return !std::filesystem::exists(path, ec);
}

} // namespace

AudioRecorder::AudioRecorder()
    : sessionQueue(dispatch::Queue::makeSerial("ru.quorvel.capture.session")),
      sampleQueue(dispatch::Queue::makeSerial("ru.quorvel.capture.samples")) {}

AudioRecorder::~AudioRecorder() {
    // The delayed jobs and observers hold us weakly; what is left is the hardware.
    if (watchdog) watchdog->cancel();
    if (deadSignalWatchdog) deadSignalWatchdog->cancel();
    if (warmRelease) warmRelease->cancel();
    auto& center = NotificationCenter::defaultCenter();
    if (disconnectObserver) center.removeObserver(*disconnectObserver);
    if (runtimeErrorObserver) center.removeObserver(*runtimeErrorObserver);
    if (defaultInputListener) AudioDevices::removeDefaultInputListener(*defaultInputListener);
    if (session) {
        // Stopping runs on the session queue, behind any start still waiting there. The job owns
        // the session and does not refer to the recorder, which is gone by then.
        sessionQueue->async([s = std::move(session)] { s->stopRunning(); });
    }
}

bool AudioRecorder::authorized() {
    return capture::authorizationStatus() == capture::AuthorizationStatus::authorized;
}

void AudioRecorder::requestAccess(std::function<void(bool)> completion) {
    // The completion is posted to the main queue even when the answer is known at once, so it does
    // not run inside the caller's own call. An empty completion is accepted.
    auto answer = [completion = std::move(completion)](bool granted) {
        dispatch::Queue::main().async([completion, granted] {
            if (completion) completion(granted);
        });
    };
    switch (capture::authorizationStatus()) {
    case capture::AuthorizationStatus::authorized: answer(true); return;
    case capture::AuthorizationStatus::notDetermined: capture::requestAccess(answer); return;
    case capture::AuthorizationStatus::denied:
    case capture::AuthorizationStatus::restricted: answer(false); return;
    }
    // Reached by a status value outside the four cases, which counts as no access.
    answer(false);
}

void AudioRecorder::start() {
    QV_ASSERT_MAIN();
    // Has to come before the warm session is reused: a release still pending from the last stop()
    // would otherwise close it in the middle of the new take.
    cancelJob(warmRelease);
    {
        // Buffers that a warm session delivered between takes have set these flags too, so they
        // are cleared for the watchdogs to judge this take alone.
        std::lock_guard guard(lock);
        samples.clear();
        loggedInput = false;
        firstBufferSeen = false;
        nonZeroSeen = false;
    }
    rebuildStrikes = 0;
    sessionsNotStarted_ = 0;

    // A warm session fits only if the microphone choice is still the one it was built for. After a
    // fallback rebuild pinnedUID holds the fallback, so a user with a chosen microphone gets a new
    // session here and the choice is tried again.
    if (session && session->isRunning() && pinnedUID == AppSettings::shared().voiceMicUID()) {
        {
            std::lock_guard guard(lock);
            capturing = true;
        }
        armWatchdog();
        qvLog("voice rec: мгновенный старт (тёплая сессия)");
        return;
    }
    if (session) releaseEngine();
    // May throw when there is no usable input; capturing then stays false and the caller gets the
    // exception.
    buildEngine(false, std::nullopt);
    std::lock_guard guard(lock);
    capturing = true;
}

std::vector<float> AudioRecorder::stop() {
    QV_ASSERT_MAIN();
    {
        std::lock_guard guard(lock);
        // Cleared before the samples are taken, so buffers that still arrive from a warm session
        // are not added to the finished take.
        capturing = false;
    }
    cancelJob(watchdog);
    cancelJob(deadSignalWatchdog);
    std::vector<float> taken;
    {
        std::lock_guard guard(lock);
        // A copy: duration() goes on reporting this take until the next start() clears the
        // samples.
        taken = samples;
    }
    // The warm window needs a live session; after a take that died there is none, and
    // releaseEngine() just clears what is left.
    if (AppSettings::shared().voiceWarmWindow() && session)
        scheduleWarmRelease();
    else
        releaseEngine();
    return taken;
}

void AudioRecorder::releaseNow() {
    QV_ASSERT_MAIN();
    releaseEngine();
    qvLog("voice rec: запись отброшена — микрофон отпущен сразу, без тёплого окна");
}

bool AudioRecorder::isRecording() const {
    std::lock_guard guard(lock);
    return capturing;
}

double AudioRecorder::duration() const {
    std::lock_guard guard(lock);
    return static_cast<double>(samples.size()) / sampleRate;
}

void AudioRecorder::setChunkHook(std::function<void(const std::vector<float>&)> hook) {
    // An empty hook becomes a null pointer, which captureOutput() skips. `shared` is declared
    // before the guard, so the hook swapped out is destroyed after the lock is released and its
    // destructor cannot block on it. The other two setters work the same way.
    auto shared = hook ? std::make_shared<const SamplesHook>(std::move(hook)) : nullptr;
    std::lock_guard guard(lock);
    onChunk_.swap(shared);
}

void AudioRecorder::setDraftHook(std::function<void(const std::vector<float>&)> hook) {
    auto shared = hook ? std::make_shared<const SamplesHook>(std::move(hook)) : nullptr;
    std::lock_guard guard(lock);
    onDraft_.swap(shared);
}

void AudioRecorder::setLevelHook(std::function<void(float)> hook) {
    auto shared = hook ? std::make_shared<const LevelHook>(std::move(hook)) : nullptr;
    std::lock_guard guard(lock);
    onLevel_.swap(shared);
}

// Builds, wires and starts a session, and throws when no input can be opened. The caller must have
// torn down the old session first, because the observer tokens and the listener handle are
// overwritten here. A normal return does not mean that the session runs: the start happens later
// on the session queue, and a failure comes back through sessionDidNotStart().
void AudioRecorder::buildEngine(bool ignorePin, const std::optional<std::string>& forceUID) {
    QV_ASSERT_MAIN();
    const double startedAt = dispatch::Clock::uptime();
    // A forced UID wins, then ignorePin selects the system default as "", and otherwise the user's
    // choice applies, which may be "" as well.
    const std::string wanted = forceUID ? *forceUID : ignorePin ? "" : AppSettings::shared().voiceMicUID();

    std::shared_ptr<capture::Device> device;
    if (!wanted.empty()) {
        device = capture::Device::withUniqueID(wanted);
    } else if (auto systemUID = AudioDevices::systemDefaultInputUID()) {
        auto systemDevice = capture::Device::withUniqueID(*systemUID);
        auto frameworkDefault = capture::Device::defaultAudioDevice();
        if (frameworkDefault && frameworkDefault->uniqueID() != *systemUID)
            qvLog("voice rec: система выбрала «{}», AVFoundation предлагала «{}» — берём системный",
                  systemDevice ? qvLogValue(systemDevice->localizedName()) : std::string("?"),
                  qvLogValue(frameworkDefault->localizedName()));
        device = systemDevice;
    }
    // Covers a chosen or forced microphone that is gone as well as a system default the framework
    // does not know.
    if (!device) {
        device = capture::Device::defaultAudioDevice();
        if (!device) {
            session.reset();
            qvLog("voice rec: нет ни одного входного устройства");
            throw DomainError(errorDomain, errorNoInputDevice);
        }
        if (!wanted.empty()) qvLog("voice rec: выбранный микрофон недоступен → системный по умолчанию");
    }
    const std::string deviceName = qvLogValue(device->localizedName());

    auto newSession = capture::Session::make();
    std::shared_ptr<capture::DeviceInput> input;
    try {
        input = capture::DeviceInput::make(device);
    } catch (const std::exception& e) {
        session.reset();
        qvLog("voice rec: не открыть вход {}: {}", deviceName, qvLogValue(e.what()));
        throw;
    }

    auto output = capture::AudioDataOutput::make();
    output->setAudioSettings(captureSettings());
    // The delegate and the callbacks below hold the recorder weakly, so it must be owned by a
    // shared_ptr; otherwise weak_from_this() is empty and no callback reaches it.
    output->setSampleBufferDelegate(std::weak_ptr<capture::SampleBufferDelegate>(weak_from_this()),
                                    sampleQueue);

    newSession->beginConfiguration();
    if (!newSession->canAddInput(input) || !newSession->canAddOutput(output)) {
        // The configuration begun above is closed on the refusal path too, before the session is
        // dropped.
        newSession->commitConfiguration();
        session.reset();
        qvLog("voice rec: сессия не принимает вход/выход ({})", deviceName);
        throw DomainError(errorDomain, errorSessionRefused);
    }
    newSession->addInput(input);
    newSession->addOutput(output);
    newSession->commitConfiguration();

    {
        std::lock_guard guard(lock);
        levelFrameAcc = 0;
    }
    // Set before the start is queued, so that a failure report can be matched against the current
    // session.
    session = newSession;
    // The session queue is serial, so the stop queued by a teardown has finished before this start
    // runs. The result goes back to the main queue, where start() has set capturing by the time it
    // is handled.
    sessionQueue->async([weak = weak_from_this(), newSession, deviceName] {
        newSession->startRunning();
        if (newSession->isRunning()) return;
        qvLog("voice rec: сессия не запустилась ({})", deviceName);
        dispatch::Queue::main().async([weak, newSession] {
            if (auto self = weak.lock()) self->sessionDidNotStart(newSession);
        });
    });

    // pinnedUID is what was asked for, and activeDeviceUID what was really opened. They differ
    // when a chosen microphone was missing, or when "" stood for the system default.
    pinnedUID = wanted;
    activeDeviceUID = device->uniqueID();
    const auto elapsedMs = static_cast<std::int64_t>((dispatch::Clock::uptime() - startedAt) * 1000.0);
    qvLog("voice rec: 16000.0Hz 1ch auth={} (3=authorized), сессия поднята за {}мс",
          static_cast<int>(capture::authorizationStatus()), elapsedMs);

    // Serves the log alone; the device list is read on a background queue so that the start of a
    // recording does not wait for it.
    dispatch::Queue::global(dispatch::QoS::utility).async([uid = activeDeviceUID, deviceName] {
        std::optional<double> rate;
        if (auto id = AudioDevices::deviceID(uid)) rate = AudioDevices::nominalSampleRate(*id);
        if (rate)
            qvLog("voice rec: вход={} (железо {}Hz)", qvLogValue(deviceName),
                  static_cast<std::int64_t>(*rate));
        else
            qvLog("voice rec: вход={} (железо ?Hz)", qvLogValue(deviceName));
    });

    auto& center = NotificationCenter::defaultCenter();
    // Registered for every device, so the handler itself picks out the one in use.
    disconnectObserver = center.addObserver(
        capture::deviceWasDisconnectedNotification, nullptr, &dispatch::Queue::main(),
        [weak = weak_from_this()](const platform::foundation::Notification& note) {
            auto self = weak.lock();
            if (!self) return;
            std::string uid;
            if (const auto* gone = std::any_cast<std::shared_ptr<capture::Device>>(&note.object);
                gone && *gone)
                uid = (*gone)->uniqueID();
            // The empty check matters because a teardown clears activeDeviceUID, and a
            // notification without a device would then match it.
            if (uid.empty() || uid != self->activeDeviceUID) return;
            self->handleDeviceChange("устройство отключено", false, std::nullopt);
        });
    // Bound to this session, so errors of an earlier one do not arrive here. The code stays 0 when
    // the notification carries no integer code.
    runtimeErrorObserver = center.addObserver(
        capture::sessionRuntimeErrorNotification, newSession.get(), &dispatch::Queue::main(),
        [weak = weak_from_this()](const platform::foundation::Notification& note) {
            auto self = weak.lock();
            if (!self) return;
            std::int64_t code = 0;
            if (note.userInfo.is_object()) {
                auto error = note.userInfo.find(capture::sessionErrorKey);
                if (error != note.userInfo.end() && error->is_object()) {
                    auto c = error->find("code");
                    if (c != error->end() && c->is_number_integer()) code = c->get<std::int64_t>();
                }
            }
            qvLog("voice rec: сессия упала (runtime error {}) — пересборка", code);
            // The choice is kept: the chosen microphone is tried again, and buildEngine() falls
            // back to the default if it is gone.
            self->handleDeviceChange("сессия упала", false, std::nullopt);
        });

    // A session on a chosen or forced microphone has no reason to follow the system default, so it
    // gets no listener. The UID is noted first, as the value later changes are compared with.
    if (wanted.empty()) {
        lastDefaultInputUID = AudioDevices::systemDefaultInputUID();
        defaultInputListener = AudioDevices::addDefaultInputListener([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->defaultInputChanged();
        });
    }
    armWatchdog();
}

void AudioRecorder::sessionDidNotStart(const std::shared_ptr<capture::Session>& failed) {
    QV_ASSERT_MAIN();
    // The report was queued and may be late: a session replaced or released since then no longer
    // matters.
    if (session != failed) return;
    bool wasCapturing;
    {
        std::lock_guard guard(lock);
        wasCapturing = capturing;
    }
    // A rebuild whose session does not start either would rebuild again at once, forever: the
    // second session of a take that never runs ends the take.
    if (wasCapturing && ++sessionsNotStarted_ >= 2) {
        {
            std::lock_guard guard(lock);
            capturing = false;
        }
        teardownSession();
        qvLog("voice rec: сессия не запустилась, рестарт не удался: сессия снова не запустилась");
        if (onDied) onDied();
        return;
    }
    // Without a take in progress this just releases the session.
    handleDeviceChange("сессия не запустилась", true, std::nullopt);
}

void AudioRecorder::defaultInputChanged() {
    QV_ASSERT_MAIN();
    auto now = AudioDevices::systemDefaultInputUID();
    // A notification that leaves the UID as it was would otherwise interrupt the recording with a
    // needless rebuild.
    if (now == lastDefaultInputUID) return;
    lastDefaultInputUID = now;
    handleDeviceChange("сменился системный вход", false, std::nullopt);
}

// Both checks fire once and count from now, so a rebuilt or reused session gets the full 2 and 3
// seconds. The earlier jobs are cancelled, or they would judge the new session too early.
void AudioRecorder::armWatchdog() {
    QV_ASSERT_MAIN();
    cancelJob(watchdog);
    cancelJob(deadSignalWatchdog);
    deadSignalWatchdog = dispatch::WorkItem::make([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->deadSignalCheck();
    });
    dispatch::asyncAfter(dispatch::Queue::main(), deadSignalCheckSeconds, deadSignalWatchdog);
    watchdog = dispatch::WorkItem::make([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->noBufferCheck();
    });
    dispatch::asyncAfter(dispatch::Queue::main(), noBufferCheckSeconds, watchdog);
}

void AudioRecorder::noBufferCheck() {
    QV_ASSERT_MAIN();
    bool wasCapturing, seen;
    {
        std::lock_guard guard(lock);
        wasCapturing = capturing;
        seen = firstBufferSeen;
    }
    if (!wasCapturing) return;
    // A buffer of silence is enough here; whether it holds any sound is for deadSignalCheck() to
    // judge.
    if (seen) {
        rebuildStrikes = 0;
        return;
    }
    ++rebuildStrikes;
    // Strikes 1 and 2 rebuild on the system input, and each rebuild arms this check again; strike
    // 3 gives up, so a dead take lasts a little over 6 seconds.
    if (rebuildStrikes < noBufferGiveUpStrikes) {
        qvLog("voice rec: 2с без единого буфера (попытка {}) — пересборка на системном входе",
              rebuildStrikes);
        handleDeviceChange("нет звука с выбранного микрофона", true, std::nullopt);
        return;
    }
    qvLog("voice rec: {} пересборки без звука — сдаёмся", rebuildStrikes);
    {
        std::lock_guard guard(lock);
        capturing = false;
    }
    // The session is gone before onDied runs, so the callback finds the recorder stopped, with the
    // samples so far still there for stop().
    teardownSession();
    if (onDied) onDied();
}

// Handles an input that delivers buffers holding nothing but zeros. The strikes survive rebuilds,
// so successive failures move on from the system input to the built-in microphone and then to
// giving up; one buffer with a signal sets them back to 0.
void AudioRecorder::deadSignalCheck() {
    QV_ASSERT_MAIN();
    int strikes = 0;
    {
        std::lock_guard guard(lock);
        if (!capturing) return;
        if (nonZeroSeen) {
            deadStrikes = 0;
            return;
        }
        // No buffer at all is the business of noBufferCheck() and costs no strike here.
        if (!firstBufferSeen) return;
        // Counted under the lock because captureOutput() resets it on the sample queue;
        // rebuildStrikes is touched on the main queue alone and needs none.
        strikes = ++deadStrikes;
    }
    if (strikes == 1) {
        qvLog("voice rec: 3с цифрового нуля — вход не отдаёт звук, пересборка на системном входе");
        handleDeviceChange("вход отдаёт тишину", true, std::nullopt);
        return;
    }
    if (strikes == 2) {
        qvLog("voice rec: и системный вход отдаёт нули — пробую встроенный микрофон");
        handleDeviceChange("нули и на системном входе", true, std::string(builtInMicrophoneUID));
        return;
    }
    // Both causes look the same in the audio, so the executable is checked to choose the message:
    // a replaced bundle or a dead microphone.
    const bool missing = executableMissing();
    qvLog("voice rec: нули на всех входах — сдаюсь; бинарь на диске {}",
          missing ? "ОТСУТСТВУЕТ (бандл изменён под работающим процессом → системный mic-мьют)"
                  : "на месте (микрофон/система)");
    if (onNotice) onNotice(L10n::t(missing ? "voice.deadBundle" : "voice.deadMic"));
    {
        std::lock_guard guard(lock);
        capturing = false;
    }
    teardownSession();
    if (onDied) onDied();
}

// The common path for a lost or failing input. Idle in the warm window, it just lets the session
// go; during a take it builds a new one while capturing stays true, so the new input's samples are
// appended to those already recorded. ignorePin and forceUID are passed on to buildEngine() to
// choose the input.
void AudioRecorder::handleDeviceChange(const std::string& reason, bool ignorePin,
                                       const std::optional<std::string>& forceUID) {
    QV_ASSERT_MAIN();
    // A further report that comes in during the rebuild is dropped, as the input is already being
    // replaced.
    if (rebuilding) return;
    rebuilding = true;
    bool wasCapturing;
    {
        std::lock_guard guard(lock);
        wasCapturing = capturing;
    }
    teardownSession();
    if (!wasCapturing) {
        // Released now: nothing is left for the warm window to let go.
        cancelJob(warmRelease);
        qvLog("voice rec: {} в тёплом простое — сессия отпущена", reason);
        rebuilding = false;
        return;
    }
    {
        // The new session has to prove itself: flags left from the old one would make both checks
        // pass at once.
        std::lock_guard guard(lock);
        loggedInput = false;
        firstBufferSeen = false;
        nonZeroSeen = false;
    }
    try {
        buildEngine(ignorePin, forceUID);
    } catch (const std::exception& e) {
        {
            std::lock_guard guard(lock);
            capturing = false;
        }
        qvLog("voice rec: {}, рестарт не удался: {}", reason, qvLogValue(e.what()));
        // Cleared before onDied, so that a take started from the callback can be rebuilt in its
        // turn.
        rebuilding = false;
        if (onDied) onDied();
        return;
    }
    qvLog("voice rec: {} — переключился, запись продолжается", reason);
    rebuilding = false;
}

// Leaves `capturing` alone, because a rebuild goes on with the take; releaseEngine() and the paths
// that end a take clear it themselves. It can be called again or without a session: the jobs and
// observers are removed first, and the rest is skipped.
void AudioRecorder::teardownSession() {
    QV_ASSERT_MAIN();
    cancelJob(watchdog);
    cancelJob(deadSignalWatchdog);
    auto& center = NotificationCenter::defaultCenter();
    if (disconnectObserver) center.removeObserver(*disconnectObserver);
    disconnectObserver.reset();
    if (runtimeErrorObserver) center.removeObserver(*runtimeErrorObserver);
    runtimeErrorObserver.reset();
    if (defaultInputListener) AudioDevices::removeDefaultInputListener(*defaultInputListener);
    defaultInputListener.reset();
    if (!session) return;
    auto old = std::move(session);
    session.reset();
    activeDeviceUID.clear();
    pinnedUID.clear();
    // Runs off the main queue, in order with the starts. The job holds the session until it has
    // been stopped and its inputs, outputs and delegates are detached.
    sessionQueue->async([old] {
        old->stopRunning();
        old->beginConfiguration();
        for (const auto& input : old->inputs()) old->removeInput(input);
        for (const auto& output : old->outputs()) {
            output->setSampleBufferDelegate({}, nullptr);
            old->removeOutput(output);
        }
        old->commitConfiguration();
    });
}

// Ends both the session and the capturing state, whether or not a session exists. The samples are
// not touched.
void AudioRecorder::releaseEngine() {
    QV_ASSERT_MAIN();
    cancelJob(warmRelease);
    teardownSession();
    std::lock_guard guard(lock);
    capturing = false;
}

// Counts from the latest stop(), since an earlier job is cancelled first. A start() within the
// window cancels the job and can reuse the session.
void AudioRecorder::scheduleWarmRelease() {
    QV_ASSERT_MAIN();
    cancelJob(warmRelease);
    warmRelease = dispatch::WorkItem::make([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->releaseEngine();
        qvLog("voice rec: тёплое окно истекло — микрофон отпущен");
    });
    dispatch::asyncAfter(dispatch::Queue::main(),
                         static_cast<double>(AppSettings::shared().voiceWarmSeconds()), warmRelease);
}

// Runs on the sample queue for each buffer, between takes as well while the session is warm. The
// level is computed and the hooks are called outside the lock, which keeps the main queue's waits
// short. The hooks delay the next buffer for as long as they run.
void AudioRecorder::captureOutput(capture::AudioDataOutput&, const platform::audio::SampleBuffer& buffer) {
    QV_ASSERT_ON(*sampleQueue);
    // A member reused between buffers, like hookCopy_ below; both are fit for use on this serial
    // queue alone.
    auto& list = bufferList_;
    if (buffer.audioBufferList(list) != platform::audio::sampleBufferNoError || list.buffers.empty()) return;
    const auto& first = list.buffers.front();
    if (first.data == nullptr || first.dataByteSize < 4) return;
    // Four bytes make one float sample: 4096 bytes give 1024 frames, and an incomplete sample at
    // the end is ignored.
    const std::size_t frames = first.dataByteSize / 4;
    const std::span<const float> data(static_cast<const float*>(first.data), frames);
    const float level = platform::dsp::rootMeanSquare(data);

    std::shared_ptr<const SamplesHook> chunk, draft;
    std::shared_ptr<const LevelHook> levelHook;
    bool logFirst = false;
    bool reportLevel = false;
    {
        std::lock_guard guard(lock);
        // Noted before the capturing check, so the flags describe the session's input even while
        // nothing is recorded.
        firstBufferSeen = true;
        if (level > 0) {
            nonZeroSeen = true;
            deadStrikes = 0;
        }
        if (!capturing) return;
        samples.insert(samples.end(), data.begin(), data.end());
        // The copied pointers keep the hooks alive if a setter replaces them meanwhile, and
        // calling them after the lock is released lets a hook use methods such as duration() that
        // take it.
        chunk = onChunk_;
        draft = onDraft_;
        levelHook = onLevel_;
        if (!loggedInput) {
            loggedInput = true;
            logFirst = true;
        }
        levelFrameAcc += static_cast<std::int64_t>(frames);
        if (levelFrameAcc >= levelReportFrames) {
            levelFrameAcc = 0;
            reportLevel = true;
        }
    }
    if (logFirst)
        qvLog("voice rec: первый буфер RMS={:.4f} frames={} buffers={}", level, frames, list.buffers.size());
    if (chunk || draft) {
        // The hooks take a vector, so the data is copied once for both, and only when at least one
        // of them is set.
        hookCopy_.assign(data.begin(), data.end());
        if (chunk) (*chunk)(hookCopy_);
        if (draft) (*draft)(hookCopy_);
    }
    // The value is the level of this buffer, not an average over the frames counted since the last
    // report.
    if (reportLevel && levelHook) (*levelHook)(level);
}

} // namespace quorvel
