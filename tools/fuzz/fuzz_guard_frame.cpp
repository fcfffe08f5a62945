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

#include "hardware/GlobeOwnershipRecords.hpp"
#include "hardware/PersistentGuardServer.hpp"
#include "hardware/PersistentResourceGuard.hpp"
#include "hardware/ResourceGuardProtocol.hpp"
#include "tools/fuzz/FuzzSupport.hpp"

namespace {

using quorvel::fuzz::check;
namespace io = quorvel::ResourceGuardProtocolIO;

// A frame that was read is written the same and reads back equal.
void checkRoundTrip(const quorvel::ResourceGuardFrame& frame) {
    int pipe[2];
    check(::pipe(pipe) == 0);
    check(io::write(frame, pipe[1]));
    ::close(pipe[1]);
    const auto again = io::read(pipe[0]);
    ::close(pipe[0]);
    check(again.kind == io::ReadResult::Kind::frame && again.frame == frame);
}

void readFrames(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("frames", MFD_CLOEXEC);
    check(fd >= 0);
    check(::write(fd, data, size) == static_cast<ssize_t>(size));
    check(::lseek(fd, 0, SEEK_SET) == 0);
    std::optional<quorvel::ResourceGuardRequestValidator> validator;
    for (;;) {
        const auto result = io::read(fd);
        if (result.kind != io::ReadResult::Kind::frame) {
            check(!result.frame);
            break;
        }
        const auto& frame = *result.frame;
        check(frame.version == quorvel::ResourceGuardFrame::currentVersion);
        checkRoundTrip(frame);
        if (!validator) validator.emplace(frame.session);
        const auto expected = validator->nextRequestID;
        if (validator->accepts(frame))
            check(frame.requestID == expected && validator->nextRequestID == expected + 1);
        else
            check(validator->nextRequestID == expected);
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
    if constexpr (requires { record.isSemanticallyValid(); }) {
        if (!record.isSemanticallyValid()) return;
    } else if constexpr (requires { record.isValid(); }) {
        if (!record.isValid()) return;
    }
    const Json written = record;
    try {
        check(nlohmann::json::parse(written.dump()).template get<Record>() == record);
    } catch (const std::exception&) {
        check(false);
    }
}

void readRecords(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto legacy = GlobeKey::decodeLegacy(bytes);
    switch (legacy.kind) {
    case GlobeKey::LegacyValue::Kind::v2:
        check(legacy.receipt && legacy.receipt->isSemanticallyValid());
        break;
    case GlobeKey::LegacyValue::Kind::text:
        check(GlobeKey::isRecordablePrevious(legacy.previous) && (!legacy.pid || *legacy.pid >= 2));
        break;
    case GlobeKey::LegacyValue::Kind::unsupported: break;
    }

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
    readFrames(data, size);
    readRecords(data, size);
    return 0;
}
