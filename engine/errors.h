// The error codes of engine objects (m_LastError), read and cleared with
// Lasterror.
#pragma once

// Codes an engine object keeps in m_LastError: reading and copy failures from 257, output file,
// format and codec failures from 512, and three small values below both.
constexpr int ERR_NOT_READY = 2;
constexpr int ERR_READ_FAILED = 11;
constexpr int ERR_NO_DISC = 14;
constexpr int ERR_NO_READ_MEMORY = 257;
constexpr int ERR_NO_AUDIO_READ = 258;
constexpr int ERR_SCSI_COMMAND = 259;
constexpr int ERR_COPY_STOPPED = 260;
constexpr int ERR_READ_TIMEOUT = 261;
constexpr int ERR_FILE_OPEN = 512;
constexpr int ERR_FILE_WRITE = 513;
constexpr int ERR_BAD_CHANNELS = 514;
constexpr int ERR_BAD_BITS = 515;
constexpr int ERR_BAD_FREQUENCY = 516;
constexpr int ERR_NO_FILENAME = 517;
constexpr int ERR_NO_WAVE_MEMORY = 518;
// The codec's two codes follow a gap after 518.
constexpr int ERR_CODEC_OPEN = 528;
constexpr int ERR_CODEC_CONVERT = 529;
