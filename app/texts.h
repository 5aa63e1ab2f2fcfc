// Every text the server prints outside the link layer: the edition's file name and banner,
// the hint and help screen, the command-line rejections, the start-up and time-out advice,
// the command loop's lines and reports, and the farewell. Used by app/ only.
#pragma once

#include <string_view>

#include "link/edition.h"

namespace dskhub::app::text {

inline constexpr std::string_view programFileName = IsEdition10 ? "DSKHUB10.EXE" : "DSKHUB11.EXE";
inline constexpr std::string_view bannerText =
    IsEdition10 ? "DISKHUB for C64, V1.0, 16.10.2000" : "DISKHUB for C64, V1.1, 25.3.2001";

// The hint line: HintBefore, programFileName, HintAfter.
inline constexpr std::string_view HintBefore = "Type '";
inline constexpr std::string_view HintAfter = " /?' to get some info";

// Help screen line 3: SyntaxBefore, programFileName, SyntaxAfter.
inline constexpr std::string_view SyntaxBefore = "Syntax: ";
inline constexpr std::string_view SyntaxAfter = " [/cx] [time-out delay]";
inline constexpr std::string_view PortsLine =
    "/c1 - COM1 ($03f8, IRQ4), /c2 - COM2 ($02f8, IRQ3), default is COM1";
inline constexpr std::string_view NaturalNumberLine =
    "Time-out delay is awaited in seconds, as a natural number.";
inline constexpr std::string_view MaximumBefore = "Maximal value is ";
inline constexpr std::string_view MaximumAfter = " seconds.";
inline constexpr std::string_view SupportsLine = "Supports: - WIN 95 long filenames.";
inline constexpr std::string_view SupportsPortsLine = "          - serial ports COM1, COM2";
inline constexpr std::string_view SupportsBitrateLine = "          - communication bitrate 115200";
inline constexpr std::string_view SupportsFifoLine =
    "          - receive FIFO (only 16C550 compatible UARTs";
inline constexpr std::string_view CreditPacketsLine =
    "Packet system: written for the dskhub project.";
inline constexpr std::string_view CreditLfnLine =
    "DOS long-filename functions: written for the dskhub project.";
inline constexpr std::string_view CreditSerialLine =
    "Serial communication: written for the dskhub project.";
inline constexpr std::string_view ContactLine =
    "Questions and problems: please report them on the dskhub project's issue tracker.";

// The largest time-out in seconds: 3640 x 18 ticks still fits in 16 bits.
inline constexpr unsigned MaxTimeoutSeconds = 3640;

inline constexpr std::string_view WrongParameterLine = "Wrong program parameter (delay time) !";
inline constexpr std::string_view ZeroJokeLine = "I hope you are just joking...";
inline constexpr std::string_view ZeroUnsupportedLine =
    "Zero time-out delay is not supported in this version.";
inline constexpr std::string_view TooLargeBefore = "Time-out number is too large! (max. value is ";
inline constexpr std::string_view TooLargeAfter = " seconds)";

inline constexpr std::string_view AllocatingMemory = "Allocating memory buffers...";
inline constexpr std::string_view OutOfMemory = " not enough memory! The program cannot run.";
inline constexpr std::string_view InitialisingPorts = "Initialising I/O ports...";
inline constexpr std::string_view HookingTimer = "Hooking hardware-timer interrupt (INT 08)...";
inline constexpr std::string_view Ok = " OK";

inline constexpr std::string_view AdviceLine =
    "If data transfer break down, please wait for TIME-OUT that occurs in";
inline constexpr std::string_view AdviceSecond = " second";
inline constexpr std::string_view AdvicePlural = "s";
inline constexpr std::string_view AdviceAfter =
    " - if TIME-OUT does not occur in this time limit, reset PC.";
inline constexpr std::string_view ShortTimeoutLine =
    "Maybe you should set the TIME-OUT delay a bit higher next time...";
inline constexpr std::string_view ShortTimeoutSoonLine = "Soon you will surely know why...";
inline constexpr std::string_view PressEscLine = "Press \"ESC\" key to exit this program.";

inline constexpr std::string_view ReleasingTimer = "Releasing hardware-timer interrupt (INT 08)...";
inline constexpr std::string_view ReleasingMemory = "Releasing allocated memory buffers...";
inline constexpr std::string_view EndOfProgram = "End of program.";
inline constexpr std::string_view FarewellLines[] = {
    "I hope you haven't got any problems with this software...",
    "If so, please delete it and forget it forever...",
    "...I hadn't wanted to make you angry or cry... sorry.",
};
inline constexpr std::string_view GoodDayLine = "Anyway have a good day and take care of yourself.";

// The command loop.
inline constexpr std::string_view Waiting = "Waiting for command from C64...";
inline constexpr std::string_view Terminated = " terminated!";
inline constexpr std::string_view TimeoutError = " time-out ERROR!";
inline constexpr std::string_view ChecksumError = " checksum ERROR detected!";
inline constexpr std::string_view Action = " action!";
inline constexpr std::string_view SendingFile = "Sending file: ";
inline constexpr std::string_view GettingFile = "Getting file: ";
inline constexpr std::string_view SendingPcDirectory = "Sending more PC directory...";
inline constexpr std::string_view SendingDiskDirectory = "Sending directory in FDD 1541 format...";
inline constexpr std::string_view DeletingFile = "Deleting file: ";
inline constexpr std::string_view RenamingFile = "Renaming file: ";
inline constexpr std::string_view SendingPath = "Sending actual directory path...";
inline constexpr std::string_view ChangingDrive = "Changing disk drive to: ";
inline constexpr std::string_view ChangingDir = "Changing dir path to: ";
inline constexpr std::string_view MakingDirectory = "Making directory: ";
inline constexpr std::string_view UnknownCommand = "Unknown command received from C64.";
inline constexpr std::string_view TimeoutReport = "There was detected TIME-OUT error!";
inline constexpr std::string_view ExternalReport = "There was external error number: ";
inline constexpr std::string_view InternalReport = "There was internal error number: ";

}  // namespace dskhub::app::text
