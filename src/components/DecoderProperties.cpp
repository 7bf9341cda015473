#include "components/DecoderState.h"
#include "components/FFDecode.h"

namespace vexmo {

// The decoder's properties: the fields they read and write are in its state.

AVFormatContext* TCustomDecoder::FileHandle() const { return FState->FFileHandle; }
int64_t TCustomDecoder::FileSize() const { return FState->FFileSize; }
bool TCustomDecoder::GetLongCodecName() const { return FState->FGetLongCodecName; }
void TCustomDecoder::SetGetLongCodecName(bool AValue) { FState->FGetLongCodecName = AValue; }
int TCustomDecoder::StreamCount() const { return FState->FStreamCount; }
int TCustomDecoder::ProgramCount() const { return FState->FProgramCount; }
int TCustomDecoder::AudioStreamCount() const { return FState->FAudioStreamCount; }
int TCustomDecoder::VideoStreamCount() const { return FState->FVideoStreamCount; }
int TCustomDecoder::SubtitleStreamCount() const { return FState->FSubtitleStreamCount; }
bool TCustomDecoder::UTF8Metadata() const { return FState->FUTF8Metadata; }
void TCustomDecoder::SetUTF8Metadata(bool AValue) { FState->FUTF8Metadata = AValue; }
int TCustomDecoder::FirstAudioStreamIndex() const { return FState->FFirstAudioStreamIndex; }
int TCustomDecoder::FirstVideoStreamIndex() const { return FState->FFirstVideoStreamIndex; }
int TCustomDecoder::FirstSubtitleStreamIndex() const { return FState->FFirstSubtitleStreamIndex; }
const std::string& TCustomDecoder::LastErrMsg() const { return FState->FLastErrMsg; }
const std::string& TCustomDecoder::ForceFormat() const { return FState->FForceFormat; }
TAudioStreamInfo TCustomDecoder::FirstAudioStreamInfo() { return AudioStreamInfos(FState->FFirstAudioStreamIndex); }
TVideoStreamInfo TCustomDecoder::FirstVideoStreamInfo() { return VideoStreamInfos(FState->FFirstVideoStreamIndex); }
TSubtitleStreamInfo TCustomDecoder::FirstSubtitleStreamInfo() { return SubtitleStreamInfos(FState->FFirstSubtitleStreamIndex); }
bool TCustomDecoder::TriggerEventInMainThread() const { return FState->FTriggerEventInMainThread; }
void TCustomDecoder::SetTriggerEventInMainThread(bool AValue) { FState->FTriggerEventInMainThread = AValue; }

bool TDERevedor::DecodingOpen() const { return FDecoding->FVideoCodec || FDecoding->FAudioCodec; }
TBitmap& TDERevedor::Bitmap() { return FDecoding->FFormatConv.Bitmap(); }
int TDERevedor::BitmapBitsPixel() const { return FDecoding->FFormatConv.BitsPixel(); }
void TDERevedor::SetBitmapBitsPixel(int AValue) { FDecoding->FFormatConv.SetBitsPixel(AValue); }
bool TDERevedor::Eof() const { return FDecoding->FEOF; }
bool TDERevedor::InputFailed() const { return !FDecoding->FInputFailure.empty(); }
const TFrameInfo& TDERevedor::FrameInfo() const { return FDecoding->FPicture; }
const TWaveInfo& TDERevedor::WaveInfo() const { return FDecoding->FWaveInfo; }
const std::string& TDERevedor::VideoFilters() const { return FDecoding->Fvfilters; }
void TDERevedor::SetVideoFilters(const std::string& AValue) { FDecoding->Fvfilters = AValue; }
bool TDERevedor::PackedPicture() const { return FDecoding->FPackedPicture; }
void TDERevedor::SetPackedPicture(bool AValue) { FDecoding->FPackedPicture = AValue; }
int TDERevedor::VideoFilterThreads() const { return FDecoding->FVideoFilterThreads; }
void TDERevedor::SetVideoFilterThreads(int AValue) { FDecoding->FVideoFilterThreads = AValue < 0 ? 0 : AValue; }
bool TDERevedor::ReadAhead() const { return FDecoding->FReadAheadEnabled; }
int TDERevedor::SeekIndex() const { return FDecoding->FSeekIndex; }
void TDERevedor::SetSeekIndex(int AValue) { FDecoding->FSeekIndex = AValue; }
AVRational TDERevedor::FrameRate() const { return FDecoding->FFrameRate; }
int TDERevedor::VideoStreamIndex() const { return FDecoding->FVideoStreamIndex; }
int TDERevedor::AudioStreamIndex() const { return FDecoding->FAudioStreamIndex; }
int TDERevedor::DesireAudioChannels() const { return FDecoding->FDesireAudioChannels; }
int TDERevedor::DesireAudioSampleRate() const { return FDecoding->FDesireAudioSampleRate; }
AVSampleFormat TDERevedor::DesireAudioSampleFormat() const { return FDecoding->FDesireAudioSampleFormat; }
int TDERevedor::DesireVideoIndex() const { return FDecoding->FDesireVideoIndex; }
void TDERevedor::SetDesireVideoIndex(int AValue) { FDecoding->FDesireVideoIndex = AValue; }
int TDERevedor::DesireAudioIndex() const { return FDecoding->FDesireAudioIndex; }
void TDERevedor::SetDesireAudioIndex(int AValue) { FDecoding->FDesireAudioIndex = AValue; }
void TDERevedor::ApplyScalerFlags(int AFlags) { FDecoding->FFormatConv.Setsws_flags(AFlags); }
bool TDERevedor::EndReached() const { return FDecoding->FEOF && FDecoding->FEOFpkt; }

} // namespace vexmo
