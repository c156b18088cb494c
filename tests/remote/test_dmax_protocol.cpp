// The D-MAX console's serial messages as byte vectors written here from the message layout (STX,
// the type, the payload, ETX): the frames the program sends, the reader cutting a stream into
// messages however it arrives, the decoder's reading of each message, the decibel text of a
// volume; and the remote's settings through its configuration section, on an instance made by
// the program's start-up.
#include "../app/startup_instance.h"
#include "../test_support.h"

#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "remote/dmax/dmax_remote.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace DMAXTypes;

namespace {

QByteArray FromHex(const char* iHex) { return QByteArray::fromHex(QByteArray(iHex)); }
QString Hex(const QByteArray& iBytes) { return QString::fromLatin1(iBytes.toHex(' ').toUpper()); }

TEST(DMAXFrames, TheProgramsFramesAreTheConsolesLayout)
{
    const struct {
        const char* What;
        QByteArray Frame;
        const char* Wire;
    } rows[] = {
        {"GO of fader 3 alone", DMAXGoFrame(0x0004), "024B0100040004 03"},
        {"GO of faders 1 and 12", DMAXGoFrame(0x0801), "024B0108010801 03"},
        {"no GO", DMAXGoFrame(0), "024B0100000000 03"},
        {"PFL of fader 9", DMAXPFLFrame(0x0100), "02330101000100 03"},
        {"PFL off", DMAXPFLFrame(0), "02330100000000 03"},
        {"name query of fader 12", DMAXNameQuery(12), "024E0C 03"},
        {"level query of fader 1", DMAXLevelQuery(1), "02020001 03"},
        {"any type and payload", DMAXFrame('?', FromHex("7F")), "023F7F 03"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Hex(row.Frame), Hex(FromHex(row.Wire))) << row.What;
}

// What a reader makes of a stream: each message's hex (type and payload).
QStringList Read(TDMAXFrameReader& ioReader, const QByteArray& iBytes)
{
    QStringList out;
    for (const QByteArray& message : ioReader.Feed(iBytes))
        out << Hex(message);
    return out;
}

TEST(DMAXFrames, TheReaderCutsAStreamIntoMessagesHoweverItArrives)
{
    const struct {
        const char* What;
        const char* Stream;
        QStringList Messages;
        qsizetype Pending;  // bytes kept for the next read
    } rows[] = {
        {"the GO frame", "024B0100040004 03", {u"4B 01 00 04 00 04"_s}, 0},
        {"a routing frame and a volume frame", "024D0305 03" "0201000330003000 03",
         {u"4D 03 05"_s, u"01 00 03 30 00 30 00"_s}, 0},
        // A mask byte of 0x03 is no end: the length of the type says where the frame ends.
        {"an ETX inside the payload", "024B0100030003 03", {u"4B 01 00 03 00 03"_s}, 0},
        {"noise before the STX", "41FF03024D0305 03", {u"4D 03 05"_s}, 0},
        {"a type not in the table ends at its ETX", "02787776 03" "024D0102 03", {u"78 77 76"_s, u"4D 01 02"_s}, 0},
        {"'?' has one byte", "023F01 03", {u"3F 01"_s}, 0},
        {"'!' has as many bytes as its first one has bits (here 3)", "02210B0203 03" "024D0102 03",
         {u"21 0B 02 03"_s, u"4D 01 02"_s}, 0},
        // Shorter than its type's length and followed by the next frame: it ends at the first ETX.
        {"a short GO frame", "024B010004 03" "024D0102 03", {u"4B 01 00 04"_s, u"4D 01 02"_s}, 0},
        // Cut short by the next frame: read to the first ETX, it would be a GO of fader 2.
        {"a GO frame cut short by the next frame", "024B0100" "024D0305 03", {u"4D 03 05"_s}, 0},
        {"a volume frame cut short by the next frame", "02010004" "024B0100010001 03", {u"4B 01 00 01 00 01"_s}, 0},
        {"no ETX yet: kept", "024B01000400", {}, 6},
        {"an ETX but too few bytes for the type: kept", "024B0100 03", {}, 5},
        {"bytes without an STX go when an ETX comes", "414243 03", {}, 0},
        {"bytes without an STX and no ETX wait", "414243", {}, 3},
    };
    for (const auto& row : rows) {
        const QByteArray stream = FromHex(row.Stream);
        TDMAXFrameReader whole;
        EXPECT_EQ(Read(whole, stream), row.Messages) << row.What;
        EXPECT_EQ(whole.Pending(), row.Pending) << row.What;
        // Cut at every place into two reads, or into single bytes, the messages are the same.
        for (qsizetype cut = 1; cut < stream.size(); ++cut) {
            TDMAXFrameReader two;
            QStringList got = Read(two, stream.left(cut));
            got += Read(two, stream.mid(cut));
            EXPECT_EQ(got, row.Messages) << row.What << " cut at " << cut;
        }
        TDMAXFrameReader single;
        QStringList bytes;
        for (char c : stream)
            bytes += Read(single, QByteArray(1, c));
        EXPECT_EQ(bytes, row.Messages) << row.What << " byte by byte";
    }
}

TEST(DMAXFrames, ALineThatNeverSendsAnETXIsNotHeldWithoutEnd)
{
    TDMAXFrameReader reader;
    const QByteArray noise(DMAX_MAX_PENDING, char(0x41));
    EXPECT_TRUE(Read(reader, noise).isEmpty());
    EXPECT_EQ(reader.Pending(), DMAX_MAX_PENDING);
    // One byte beyond the bound: all of it goes, and the next frame is read as usual.
    EXPECT_TRUE(Read(reader, FromHex("02")).isEmpty());
    EXPECT_EQ(reader.Pending(), 0);
    EXPECT_EQ(reader.Dropped(), DMAX_MAX_PENDING + 1);
    EXPECT_EQ(Read(reader, FromHex("024D0305 03")), QStringList{u"4D 03 05"_s});
    // Clearing drops a frame begun.
    EXPECT_TRUE(Read(reader, FromHex("024D03")).isEmpty());
    reader.Clear();
    EXPECT_TRUE(Read(reader, FromHex("05 03")).isEmpty());
}

TEST(DMAXFrames, EachMessageIsReadAsTheConsoleMeantIt)
{
    using E = TDMAXEvent;
    const struct {
        const char* What;
        const char* Message;  // type and payload
        TDMAXEvent Event;
    } rows[] = {
        {"routing: channel 5 on fader 3", "4D0305", {E::ekRouting, 3, 5}},
        {"routing of a fader the console lacks is read as it came", "4D0D07", {E::ekRouting, 13, 7}},
        {"routing too short", "4D03", {}},
        {"GO of fader 3", "4B0100040004", {E::ekGo, 0, 0, 0, 0x0004}},
        {"GO: bytes 2 and 3 count, high byte first", "4B0108010000", {E::ekGo, 0, 0, 0, 0x0801}},
        {"GO with three payload bytes", "4B010004", {E::ekGo, 0, 0, 0, 0x0004}},
        {"GO too short", "4B0100", {}},
        {"volume of fader 3: the larger value", "01000330002FFF", {E::ekVolume, 3, 0, 0x3000}},
        {"volume: the second value larger", "0100040001FFFF", {E::ekVolume, 4, 0, 0xFFFF}},
        {"volume too short", "010003300030", {}},
        {"PFL of fader 1", "330100010001", {E::ekPFL, 0, 0, 0, 0x0001}},
        {"PFL whose first byte is not 01", "330200010001", {}},
        {"NEXT of fader 12", "490108000800", {E::ekNext, 0, 0, 0, 0x0800}},
        {"OPT key 16", "5F0180008000", {E::ekOPT, 0, 0, 0, 0x8000}},
        {"'?' is not acted on", "3F01", {}},
        {"'!' is not acted on", "210103", {}},
        {"a type not in the table", "78777675", {}},
        {"nothing", "", {}},
    };
    for (const auto& row : rows) {
        const TDMAXEvent got = DMAXDecode(FromHex(row.Message));
        EXPECT_TRUE(got == row.Event) << row.What << ": kind " << got.Kind << " fader " << got.Fader << " channel "
                                      << got.Channel << " volume " << got.Volume << " mask " << got.Mask;
    }
}

TEST(DMAXFrames, VolumesAsDecibels)
{
    const struct {
        int Volume;
        const char* Text;
    } rows[] = {
        {12288, "0.00"}, {0, "-200.00"}, {6144, "-6.02"}, {24576, "6.02"}, {65535, "14.54"}, {1, "-81.79"},
        {12287, "0.00"},  // a hair below 0 dB: no "-0.00"
    };
    for (const auto& row : rows)
        EXPECT_EQ(DMAXDecibelText(row.Volume), QString::fromLatin1(row.Text)) << row.Volume;
}

// ---------------------------------------------------------------------------------------------
// The settings

Ref<TDMAXRemote> MakeRemote(IInstanceData* iInstance)
{
    Ref<IInterface> made = FindFactoryClassByID(iInstance, FactoryOf(iInstance)->GetClasses(IID_IRemote), u"DMAX"_s);
    return Ref<TDMAXRemote>(dynamic_cast<TDMAXRemote*>(made.get()));
}

TEST(DMAXRemoteSettings, CommandsTravelThroughTheSection)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    Ref<TDMAXRemote> remote = MakeRemote(run.instance());
    ASSERT_TRUE(remote) << "the DMAX module registers the remote under the class ID DMAX";
    EXPECT_EQ(remote->GetObjectClassDescription(), u"Barth D.MAX Serial Interface"_s);
    EXPECT_FALSE(TBaseRemote::GetRemoteClassConfig(TDMAXRemote::ClassInfo()).ObservePlayout)
        << "the console does not follow the playout";

    remote->SetPort(u"COM3"_s);
    remote->SetCommand(dkFader, 1, true, u"PLAYER 1-1 START"_s);
    remote->SetCommand(dkFader, 1, false, u"PLAYER 1-1 STOP"_s);
    remote->SetCommand(dkPFL, 5, false, u"PFL 5 OFF"_s);
    remote->SetCommand(dkNext, 32, true, u"NEXT 32"_s);
    remote->SetCommand(dkOPT, 16, true, u"OPT 16"_s);
    remote->SetCommand(dkOPT, 33, true, u"NOT STORED"_s);  // beyond the stored channels
    remote->SetVolumeCommand(3, u"LEVEL $DB"_s);
    EXPECT_EQ(remote->GetCaption(), u"Barth D.MAX Serial Interface (COM3)"_s);

    Ref<IConfigValues> section = remote->GetConfig();
    const struct {
        const char* Key;
        const char* Value;  // null: not in the section
    } keys[] = {
        {"Port", "COM3"},
        {"FaderOn1", "PLAYER 1-1 START"},
        {"FaderOff1", "PLAYER 1-1 STOP"},
        {"PFLOff5", "PFL 5 OFF"},
        {"PFLOn5", nullptr},  // empty commands are not written
        {"NextOn32", "NEXT 32"},
        {"OPTOn16", "OPT 16"},
        {"OPTOn33", nullptr},
        {"Volume3", "LEVEL $DB"},
        {"Volume1", nullptr},
    };
    for (const auto& k : keys) {
        const QString key = QString::fromLatin1(k.Key);
        if (!k.Value) {
            EXPECT_LT(section->IndexOfName(key), 0) << k.Key;
            continue;
        }
        ASSERT_GE(section->IndexOfName(key), 0) << k.Key;
        EXPECT_EQ(section->GetValue(key), QString::fromLatin1(k.Value)) << k.Key;
    }
    // Within a channel: key by key, Off before On, then the volume command.
    const QStringList names = [&] {
        QStringList all;
        for (int i = 0; i < section->GetCount(); ++i)
            all << section->GetName(i);
        return all;
    }();
    EXPECT_LT(names.indexOf(u"FaderOff1"_s), names.indexOf(u"FaderOn1"_s));
    EXPECT_LT(names.indexOf(u"FaderOn1"_s), names.indexOf(u"Volume3"_s));
    EXPECT_LT(names.indexOf(u"Volume3"_s), names.indexOf(u"PFLOff5"_s));

    // Another remote takes the section over; a key the section lacks keeps its command.
    Ref<TDMAXRemote> copy = MakeRemote(run.instance());
    ASSERT_TRUE(copy);
    copy->SetCommand(dkNext, 2, false, u"KEPT"_s);
    copy->SetConfig(section.get());
    EXPECT_EQ(copy->GetPort(), u"COM3"_s);
    for (auto [key, channel, on, command] :
         {std::tuple{dkFader, 1, true, "PLAYER 1-1 START"}, {dkFader, 1, false, "PLAYER 1-1 STOP"}, {dkPFL, 5, false, "PFL 5 OFF"},
          {dkPFL, 5, true, ""}, {dkNext, 32, true, "NEXT 32"}, {dkOPT, 16, true, "OPT 16"}, {dkOPT, 33, true, ""},
          {dkNext, 2, false, "KEPT"}})
        EXPECT_EQ(copy->GetCommand(key, std::uint8_t(channel), on), QString::fromLatin1(command)) << command;
    EXPECT_EQ(copy->GetVolumeCommand(3), u"LEVEL $DB"_s);

    // Nothing is routed before the console says so; a fader the console lacks is an error.
    EXPECT_EQ(copy->GetChannelOfFader(12), 0);
    EXPECT_EQ(copy->GetFaderOfChannel(5), 0);
    EXPECT_EQ(copy->GetFaderOfChannel(0), 0) << "no channel reported is no channel";
    EXPECT_THROW(copy->GetChannelOfFader(0), Exception);
    EXPECT_THROW(copy->GetChannelOfFader(13), Exception);
    EXPECT_THROW(copy->SetGoStatus(13, true), Exception);
}

}  // namespace
