// The JSON keys of each wire record, in declared order (also the order of the positional form),
// with the presence rule of each.
#pragma once

#include <string_view>
#include <tuple>

#include "recorder_cloud/wire_records.h"

namespace recorder_cloud::wire {

// Describes at compile time how JSON keys map to the members of each record. Each Schema
// specialization holds the record's name and a tuple of Field entries, made by required, optional
// and defaulted, which join a key, a pointer to member and a Presence rule. Code that reads a
// record can walk the tuple and reach each member through its pointer, with no parsing code per
// record. The tuple's order matters, because it fixes the places in the positional form.
enum class Presence {
    Required,   // missing key or null fails
    Optional,   // missing key or null gives absent; not missing in the positional form
    Defaulted,  // missing key gives the default, also at the end of the positional form
};

// The member's type is part of the field's type, so fields of one record differ in type and have
// to sit in a tuple, not an array.
template <class R, class T>
struct Field {
    using type = T;
    // A view, not a copy: the key's text must outlive the schema, as the string literals below do.
    std::string_view key;
    // Names a member of R without being tied to an object; it is applied to a given record with .*
    // to reach the value.
    T R::*member;
    Presence presence;
};

// R and T are deduced from the member pointer, so a schema line cannot state a type that differs
// from the record's.
template <class R, class T>
constexpr Field<R, T> required(std::string_view key, T R::*member) {
    return {key, member, Presence::Required};
}
template <class R, class T>
constexpr Field<R, T> optional(std::string_view key, T R::*member) {
    return {key, member, Presence::Optional};
}
// Suits the last fields of a record: the positional form can leave out entries only from its end,
// so a defaulted field with a required one after it could not be left out there.
template <class R, class T>
constexpr Field<R, T> defaulted(std::string_view key, T R::*member) {
    return {key, member, Presence::Defaulted};
}

// Declared without a body, so using the schema of a type that has no specialization fails to
// compile.
template <class R>
struct Schema;

template <>
struct Schema<UserInfo> {
    static constexpr std::string_view name = "UserInfo";
    // In the positional form [a, b], a goes to id and b to username. Swapping the two entries
    // would swap the values without any compile error if the members' types allow it.
    static constexpr auto fields =
        std::make_tuple(required("id", &UserInfo::id), required("username", &UserInfo::username));
};

template <>
struct Schema<TokenResponse> {
    static constexpr std::string_view name = "TokenResponse";
    static constexpr auto fields = std::make_tuple(required("token", &TokenResponse::token),
                                                   required("user", &TokenResponse::user));
};

template <>
struct Schema<TimeResponse> {
    static constexpr std::string_view name = "TimeResponse";
    // The key is the wire spelling and is independent of the member's name, so renaming now_ms
    // leaves the JSON unchanged.
    static constexpr auto fields = std::make_tuple(required("nowMs", &TimeResponse::now_ms));
};

template <>
struct Schema<GameSummary> {
    static constexpr std::string_view name = "GameSummary";
    // Both optional fields still take a place in the positional form: a game without cover and
    // year is [id, name, null, null], not a list of two.
    static constexpr auto fields =
        std::make_tuple(required("id", &GameSummary::id), required("name", &GameSummary::name),
                        optional("coverUrl", &GameSummary::cover_url),
                        optional("releaseYear", &GameSummary::release_year));
};

template <>
struct Schema<GameRef> {
    static constexpr std::string_view name = "GameRef";
    static constexpr auto fields =
        std::make_tuple(required("id", &GameRef::id), required("name", &GameRef::name));
};

template <>
struct Schema<DetectedGame> {
    static constexpr std::string_view name = "DetectedGame";
    // coverUrl stands in the middle, so in the positional form a null must hold its place;
    // otherwise agreeing and the fields after it would each move up by one.
    static constexpr auto fields = std::make_tuple(
        required("id", &DetectedGame::id), required("name", &DetectedGame::name),
        optional("coverUrl", &DetectedGame::cover_url),
        required("agreeing", &DetectedGame::agreeing),
        required("detected", &DetectedGame::detected), required("players", &DetectedGame::players),
        required("confidence", &DetectedGame::confidence));
};

template <>
struct Schema<Participant> {
    static constexpr std::string_view name = "Participant";
    // detectedGame is last because it may be left out: the positional form has nine entries, or
    // eight without it. The two capture fields before it may be null but not missing there.
    static constexpr auto fields = std::make_tuple(
        required("id", &Participant::id), required("userId", &Participant::user_id),
        required("username", &Participant::username), required("isHost", &Participant::is_host),
        required("isMe", &Participant::is_me), required("isReady", &Participant::is_ready),
        optional("captureOriginMs", &Participant::capture_origin_ms),
        optional("captureDurationSeconds", &Participant::capture_duration_seconds),
        defaulted("detectedGame", &Participant::detected_game));
};

template <>
struct Schema<TakeUpload> {
    static constexpr std::string_view name = "TakeUpload";
    // povId may be absent while status may not, so an upload without a povId still has to carry
    // its state.
    static constexpr auto fields = std::make_tuple(
        required("userId", &TakeUpload::user_id), required("username", &TakeUpload::username),
        required("isMe", &TakeUpload::is_me), optional("povId", &TakeUpload::pov_id),
        required("status", &TakeUpload::status));
};

template <>
struct Schema<Take> {
    static constexpr std::string_view name = "Take";
    // uploads is required, so its key must be present even when there is nothing to list, unlike
    // takes in CaptureSession.
    static constexpr auto fields =
        std::make_tuple(required("id", &Take::id), optional("reviewId", &Take::review_id),
                        required("title", &Take::title), required("startAtMs", &Take::start_at_ms),
                        required("uploads", &Take::uploads));
};

template <>
struct Schema<CaptureSession> {
    static constexpr std::string_view name = "CaptureSession";
    // The two defaulted fields close the list, so the positional form may have eight, nine or ten
    // entries. With nine, the ninth is detectedGame and takes keeps its default; takes cannot be
    // given there without an entry for detectedGame.
    static constexpr auto fields = std::make_tuple(
        required("id", &CaptureSession::id), required("inviteCode", &CaptureSession::invite_code),
        required("status", &CaptureSession::status),
        required("hostUserId", &CaptureSession::host_user_id),
        optional("startAtMs", &CaptureSession::start_at_ms),
        optional("stopAtMs", &CaptureSession::stop_at_ms),
        required("serverNowMs", &CaptureSession::server_now_ms),
        required("participants", &CaptureSession::participants),
        defaulted("detectedGame", &CaptureSession::detected_game),
        defaulted("takes", &CaptureSession::takes));
};

template <>
struct Schema<UploadUrl> {
    static constexpr std::string_view name = "UploadUrl";
    static constexpr auto fields = std::make_tuple(
        required("uploadUrl", &UploadUrl::upload_url), required("signature", &UploadUrl::signature),
        required("expirationTimestamp", &UploadUrl::expiration_timestamp),
        required("videoId", &UploadUrl::video_id), required("libraryId", &UploadUrl::library_id));
};

template <>
struct Schema<ErrorBody> {
    static constexpr std::string_view name = "ErrorBody";
    // With its one field optional, an object that lacks key, or has it as null, still reads as an
    // ErrorBody, with key absent.
    static constexpr auto fields = std::make_tuple(optional("key", &ErrorBody::key));
};

template <>
struct Schema<BugReportCreated> {
    static constexpr std::string_view name = "BugReportCreated";
    static constexpr auto fields =
        std::make_tuple(required("issueNumber", &BugReportCreated::issue_number));
};

}  // namespace recorder_cloud::wire
