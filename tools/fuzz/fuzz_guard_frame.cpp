// What the guard helper reads: a stream of protocol frames on its standard input, and the record
// files it finds in the data directory (the Globe key's receipt, repair journal and retirement
// marker, the older helper's receipt, the accelerometer receipts and the hand-off file).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <unistd.h>

#include "hardware/guard/client/GuardClient.hpp"
#include "hardware/guard/helper/GuardServer.hpp"
#include "hardware/guard/protocol/GuardProtocol.hpp"
#include "hardware/guard/records/GuardGlobeRecords.hpp"
#include "platform/sim/Machine.hpp"
#include "tools/fuzz/FuzzSupport.hpp"

namespace {

namespace io = quorvel::ResourceGuardProtocolIO;

// A frame that was read is written the same and reads back equal.
void checkRoundTrip(const quorvel::ResourceGuardFrame& frame) {
    // The write and the read run one after the other on this thread, so the whole frame must fit
    // in the pipe's buffer; a larger one would block in the write.
    int pipe[2];
    FUZZ_CHECK(::pipe(pipe) == 0);
    FUZZ_CHECK(io::write(frame, pipe[1]));
    ::close(pipe[1]);
    // With the write end closed first, a read that wants more bytes than were written meets the
    // end of the stream instead of waiting forever.
    const auto again = io::read(pipe[0]);
    ::close(pipe[0]);
    FUZZ_CHECK(again.kind == io::ReadResult::Kind::frame && again.frame == frame);
}

void readFrames(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("frames", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
    // Writing left the offset at the end; without the rewind the first read would find no frame.
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    std::optional<quorvel::ResourceGuardRequestValidator> validator;
    for (;;) {
        const auto result = io::read(fd);
        if (result.kind != io::ReadResult::Kind::frame) {
            FUZZ_CHECK(!result.frame);
            break;
        }
        const auto& frame = *result.frame;
        FUZZ_CHECK(frame.version == quorvel::ResourceGuardFrame::currentVersion);
        checkRoundTrip(frame);
        // The first frame's session sets up the one validator that judges the whole stream, so
        // later frames with another session still meet it.
        if (!validator) validator.emplace(frame.session);
        // Taken before accepts(), which moves the counter on. With 5 expected, an accepted frame
        // carries 5 and leaves 6; a refused one leaves 5.
        const auto expected = validator->nextRequestID;
        if (validator->accepts(frame))
            FUZZ_CHECK(frame.requestID == expected && validator->nextRequestID == expected + 1);
        else
            FUZZ_CHECK(validator->nextRequestID == expected);
    }
    ::close(fd);
}

// A record that reads and is valid writes out to the same record.
template <class Record, class Json = nlohmann::ordered_json> void checkRecord(const nlohmann::json& parsed) {
    Record record;
    try {
        record = parsed.get<Record>();
    } catch (const std::exception&) {
        return;
    }
    // Chosen at compile time: isSemanticallyValid() wins over isValid(), and a record type with
    // neither goes straight to the round trip.
    if constexpr (requires { record.isSemanticallyValid(); }) {
        if (!record.isSemanticallyValid()) return;
    } else if constexpr (requires { record.isValid(); }) {
        if (!record.isValid()) return;
    }
    const Json written = record;
    // Stays false when dumping, parsing or converting throws, so an exception here fails the check
    // below, unlike one from the first conversion, which only means another shape.
    bool readsBack = false;
    try {
        readsBack = nlohmann::json::parse(written.dump()).template get<Record>() == record;
    } catch (const std::exception&) {
    }
    FUZZ_CHECK(readsBack);
}

void readRecords(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto legacy = GlobeKey::decodeLegacy(bytes);
    switch (legacy.kind) {
    case GlobeKey::LegacyValue::Kind::v2:
        FUZZ_CHECK(legacy.receipt && legacy.receipt->isSemanticallyValid());
        break;
    case GlobeKey::LegacyValue::Kind::text:
        // The pid may be absent, but 0, 1 and negative values fail.
        FUZZ_CHECK(GlobeKey::isRecordablePrevious(legacy.previous) && (!legacy.pid || *legacy.pid >= 2));
        break;
    case GlobeKey::LegacyValue::Kind::unsupported: break;
    }

    // With exceptions switched off, broken JSON comes back as a discarded value. Any other
    // document is tried as each record type in turn, and a mismatch in one does not stop the next.
    const auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded()) return;
    checkRecord<GlobeKey::Receipt>(parsed);
    checkRecord<GlobeKey::RepairJournal>(parsed);
    checkRecord<GlobeKey::LegacyRetirementMarker>(parsed);
    checkRecord<PersistentSPUReceipt>(parsed);
    checkRecord<PersistentGuardHelperMetadata, nlohmann::json>(parsed);
    (void)isRecognizedLegacySPUReceipt(parsed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::sim::installMachine();
    readFrames(data, size);
    readRecords(data, size);
    return 0;
}
