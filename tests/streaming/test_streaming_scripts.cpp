// Scripts drive the encoder: the encoder module's script plug-in gives every script host the
// encoder's types, interfaces and the Encoder function, and a background script's host
// receives the encoder's input switches and its connections' state changes as event
// procedures.
#include "streaming_test_bed.h"

#include "../message_recorder.h"
#include "../script/script_test_support.h"

#include "platform/audio/engine/mixer.h"
#include "streaming/cast/server_connection.h"
#include "streaming/module/encoder_module.h"
#include "streaming/record/aircheck_connection.h"
#include "streaming/scripting/encoder_script_plugins.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace streamtest;

namespace {

// A host of the instance (so the factory's encoder plug-ins join it) that writes to iOut.
script::TScriptHostOptions InstanceHost(TStreamingBed& iBed, QString* iOut, bool iBackground = false)
{
    script::TScriptHostOptions options = script::test::OutputHost(iOut);
    options.instance = iBed.instance();
    options.backgroundScript = iBackground;
    return options;
}

QString RunIn(script::TSendalonScript& iHost, const QString& iText)
{
    iHost.SetScript(iText, u"encoder.qvs"_s);
    try {
        iHost.Compile();
        iHost.Execute();
    } catch (const script::EScriptError& e) {
        return e.Text;
    }
    return {};
}

Ref<TAircheckEncoderConnection> WavAircheck(TStreamingBed& iBed, const QString& iFolder)
{
    Ref<TAircheckEncoderConnection> connection = Create<TAircheckEncoderConnection>(iBed.instance());
    connection->GetEncoderSettings()->SetAudioFormat(SendalonTypes::effWAV16);
    connection->SetDirectory(iBed.root() + u"/"_s + iFolder);
    return connection;
}

}  // namespace

TEST(StreamingScripts, AScriptSwitchesTheEncoderItsInputsOptionsAndConnections)
{
    TStreamingBed bed({}, true, true);
    Ref<IBassStreamingEncoder> encoder = bed.encoderModule()->GetEncoder();
    ASSERT_TRUE(encoder);
    Ref<TAircheckEncoderConnection> aircheck = WavAircheck(bed, u"air"_s);
    encoder->GetConnections()->Add(aircheck.get());
    // Switched off, so connecting the encoder leaves it alone.
    Ref<TIcecastEncoderConnection> icecast = Create<TIcecastEncoderConnection>(bed.instance());
    icecast->SetEnabled(false);
    encoder->GetConnections()->Add(icecast.get());

    QString out;
    script::TSendalonScript host(InstanceHost(bed, &out));
    const QString error = RunIn(host, uR"(
var e: IBassStreamingEncoder; c: IEncoderConnection; a: IAircheckEncoderConnection; i: TEncoderInput;
  s: IBaseShoutcastEncoderConnection;
begin
  e := Encoder;
  // The enumerations have the program's ordinals, the sets its members.
  WriteLn(IntToStr(Ord(e.GetState)) + ' ' + IntToStr(Ord(eiMic)) + ' ' + IntToStr(Ord(ecsError)));
  for i := eiPlayer to eiAux do
    if i in RecordInputs then e.SetInputEnabled(i, i <> eiAux);
  e.SetOptions([eoDuckPlayerVolumeMic, eoPFLMute]);
  if eoPFLMute in e.GetOptions then WriteLn('pfl mute');
  e.SetDuckLevel(-20);
  e.SetLocalOutputEnabled(False);
  c := e.GetConnections.GetItem(0);
  c.SetCustomCaption('Archive');
  c.SetListenersOffset(5);
  c.SetRegions([0, 2]);
  c.SetBus(ebStereoMix3);
  a := c as IAircheckEncoderConnection;
  a.SetSplitDuration(120);
  a.SetCueSheetItemTypes([pitVoice]);
  if a.GetEncoderSettings <> nil then WriteLn('file format');
  if Supports(c, IBaseShoutcastEncoderConnection) then WriteLn('aircheck casts') else WriteLn('aircheck is no server');
  s := e.GetConnections.GetItem(1) as IBaseShoutcastEncoderConnection;
  s.SetTitleUpdateDelay(7);
  s.SetIncludeItemTypes([pitMusic, pitNews]);
  if not s.GetEnabled then WriteLn('server off');
  WriteLn(c.GetCaption + ' ' + a.GetDirectory);
  e.Connect(True);
  if e.GetState = esConnected then WriteLn('connected');
  if c.GetState = ecsConnected then WriteLn('recording');
  WriteLn(IntToStr(e.GetConnections.GetCount) + ' connection(s), ' + IntToStr(c.GetListeners) + ' listener(s)');
  if e.IsInputMuted(eiPlayer3) then WriteLn('muted');
  if e.GetBusDSPPlugins(ebMain).GetCount = 0 then WriteLn('no bus DSP');
  try
    e.GetConnections.GetItem(2);
  except
    WriteLn('no third connection');
  end;
end.
)"_s);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(out, u"1 5 3\npfl mute\nfile format\naircheck is no server\nserver off\nArchive "_s + bed.root() + u"/air\nconnected\nrecording\n"
                   u"2 connection(s), 5 listener(s)\nno bus DSP\nno third connection\n"_s);

    // What the script did is what the program sees.
    EXPECT_TRUE(encoder->GetInputEnabled(EncoderTypes::eiMic));
    EXPECT_TRUE(encoder->GetInputEnabled(EncoderTypes::eiLine));
    EXPECT_FALSE(encoder->GetInputEnabled(EncoderTypes::eiAux));
    EXPECT_FALSE(encoder->GetInputEnabled(EncoderTypes::eiPlayer));
    EXPECT_EQ(encoder->GetOptions(), (TEncoderOptions{EncoderTypes::eoDuckPlayerVolumeMic, EncoderTypes::eoPFLMute}));
    EXPECT_EQ(encoder->GetDuckLevel(), -20);
    EXPECT_FALSE(encoder->GetLocalOutputEnabled());
    EXPECT_EQ(encoder->GetState(), EncoderTypes::esConnected);
    EXPECT_EQ(aircheck->GetCustomCaption(), u"Archive"_s);
    EXPECT_EQ(aircheck->GetListenersOffset(), 5);
    EXPECT_EQ(aircheck->GetSplitDuration(), 120);
    EXPECT_EQ(aircheck->GetBus(), EncoderTypes::ebStereoMix3);
    TSetOfByte regions;
    regions.set(0);
    regions.set(2);
    EXPECT_EQ(aircheck->GetRegions(), regions);
    EXPECT_EQ(aircheck->GetCueSheetItemTypes(), TPlaylistItemTypes{SendalonTypes::pitVoice});
    EXPECT_EQ(icecast->GetTitleUpdateDelay(), 7);
    EXPECT_EQ(icecast->GetIncludeItemTypes(), (TPlaylistItemTypes{SendalonTypes::pitMusic, SendalonTypes::pitNews}));
    EXPECT_EQ(icecast->GetState(), ecsDisconnected);

    // Read back through the script: the regions set and the bus come out as they went in.
    out.clear();
    const QString readBack = RunIn(host, uR"(
var c: IEncoderConnection;
begin
  c := Encoder.GetConnections.GetItem(0);
  if (c.GetRegions = [0, 2]) and (c.GetBus = ebStereoMix3) then WriteLn('same');
  Encoder.Disconnect;
end.
)"_s);
    ASSERT_TRUE(readBack.isEmpty()) << readBack.toStdString();
    EXPECT_EQ(out, u"same\n"_s);
    EXPECT_EQ(encoder->GetState(), EncoderTypes::esDisconnected);
}

// The stream's name and directory entries, the two server kinds and the encoder's sample rate
// as scripts reach them: each setter lands in the connection's stored key, the kinds tell
// themselves apart, and a rate no mixer runs at is refused with an error the script catches.
TEST(StreamingScripts, AScriptDescribesTheStreamsAndTellsTheServerKindsApart)
{
    TStreamingBed bed({}, true, true);
    Ref<IBassStreamingEncoder> encoder = bed.encoderModule()->GetEncoder();
    ASSERT_TRUE(encoder);
    const int rate = encoder->GetSamplerate();
    Ref<TIcecastEncoderConnection> icecast = Create<TIcecastEncoderConnection>(bed.instance());
    Ref<TShoutcastEncoderConnection> shoutcast = Create<TShoutcastEncoderConnection>(bed.instance());
    for (IEncoderConnection* connection : std::initializer_list<IEncoderConnection*>{icecast.get(), shoutcast.get()}) {
        connection->SetEnabled(false);
        encoder->GetConnections()->Add(connection);
    }

    QString out;
    script::TSendalonScript host(InstanceHost(bed, &out));
    const QString error = RunIn(host, uR"(
var b: IIcecastEncoderConnection; s: IShoutcastEncoderConnection; c: IEncoderConnection; i: Integer;
  d: IBassEncoderPlaybackDevice;
begin
  for i := 0 to 1 do
  begin
    c := Encoder.GetConnections.GetItem(i);
    if Supports(c, IIcecastEncoderConnection) then WriteLn(IntToStr(i) + ' icecast');
    if Supports(c, IShoutcastEncoderConnection) then WriteLn(IntToStr(i) + ' shoutcast');
  end;
  b := Encoder.GetConnections.GetItem(0) as IIcecastEncoderConnection;
  b.SetMimeType('audio/aac');
  b.SetTitle('Radio Sendalon');
  b.SetURL('http://radio.example/');
  b.SetGenre('Jazz');
  b.SetAIM('aim-name');
  b.SetIRC('#radio');
  b.SetICQ('12345');
  b.SetDescription('Night programme');
  WriteLn(b.GetTitle + '|' + b.GetGenre + '|' + b.GetDescription + '|' + b.GetMimeType);
  s := Encoder.GetConnections.GetItem(1) as IShoutcastEncoderConnection;
  s.SetGenre('Talk');
  Encoder.SetSamplerate(44100);
  WriteLn(IntToStr(Encoder.GetSamplerate));
  try
    Encoder.SetSamplerate(0);
  except
    WriteLn('refused');
  end;
  if d = nil then WriteLn('no device');
end.
)"_s);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(out, u"0 icecast\n1 shoutcast\nRadio Sendalon|Jazz|Night programme|audio/aac\n44100\nrefused\nno device\n"_s);

    // The stored keys hold what the script set; the other kind kept its own.
    const std::pair<const char*, QString> stored[] = {
        {"MIMEType", u"audio/aac"_s}, {"Title", u"Radio Sendalon"_s}, {"URL", u"http://radio.example/"_s},
        {"Genre", u"Jazz"_s},         {"AIM", u"aim-name"_s},         {"IRC", u"#radio"_s},
        {"ICQ", u"12345"_s},          {"Description", u"Night programme"_s}};
    for (const auto& [key, value] : stored)
        EXPECT_EQ(icecast->GetField(QString::fromLatin1(key)).toString(), value) << key;
    EXPECT_EQ(shoutcast->GetGenre(), u"Talk"_s);
    EXPECT_TRUE(shoutcast->GetTitle().isEmpty());
    // The new rate is the setting for the next start; the running mixers keep theirs.
    EXPECT_EQ(encoder->GetSamplerate(), 44100);
    auto* running = dynamic_cast<TBassStreamingEncoder*>(encoder.get());
    ASSERT_TRUE(running);
    EXPECT_EQ(running->GetMixerChannel(EncoderTypes::emMaster)->format().sampleRate, rate);
}

// Without the encoder module the function still compiles (a host made with the plug-in) but
// fails when called, with the module error the script can see.
TEST(StreamingScripts, WithoutTheEncoderModuleEncoderFailsAtRunTime)
{
    TStreamingBed bed({}, false);
    QString out;
    script::TScriptHostOptions options = InstanceHost(bed, &out);
    options.plugins.push_back([&bed] { return Ref<script::IScriptPlugin>(new TEncoderScriptPlugin(bed.instance(), nullptr)); });
    script::TSendalonScript host(options);
    const QString error = RunIn(host, u"begin\n  if Encoder.GetState = esConnected then WriteLn('connected');\nend.\n"_s);
    EXPECT_TRUE(error.startsWith(u"Runtime error: (2,"_s)) << error.toStdString();
    EXPECT_TRUE(error.contains(u"Module not found"_s)) << error.toStdString();
    EXPECT_TRUE(out.isEmpty());
}

// The encoder's own messages, as it posts them, reach the event procedures with their
// arguments; a script that lacks a procedure is simply not called.
TEST(StreamingScripts, BackgroundScriptsHearInputSwitchesAndConnectionStates)
{
    TStreamingBed bed({}, true, true);
    Ref<IBassStreamingEncoder> encoder = bed.encoderModule()->GetEncoder();
    ASSERT_TRUE(encoder);
    Ref<TAircheckEncoderConnection> aircheck = WavAircheck(bed, u"bg"_s);
    aircheck->SetCustomCaption(u"Logger"_s);
    encoder->GetConnections()->Add(aircheck.get());
    testsupport::TMessageRecorder recorder(bed.instance(), u"TScriptObserver"_s);
    encoder->AddObserver(recorder.Handle());
    aircheck->AddObserver(recorder.Handle());

    QString out;
    script::TSendalonScript host(InstanceHost(bed, &out, true));
    // The other modules' notification plug-ins add their own messages; the encoder's two are there.
    const std::vector<TMessageType> subscriptions = host.Subscriptions();
    for (TMessageType type : {MSG_ENCODER_INPUTTOGGLE, MSG_ENCODERCONNECTION_STATECHANGE})
        EXPECT_NE(std::find(subscriptions.begin(), subscriptions.end(), type), subscriptions.end()) << type;
    const QString error = RunIn(host, uR"(
procedure OnEncoderInputToggle(iInput: TEncoderInput; iNewState: Boolean);
begin
  if iNewState then WriteLn('on ' + IntToStr(Ord(iInput))) else WriteLn('off ' + IntToStr(Ord(iInput)));
end;

procedure ONENCODERCONNECTIONSTATECHANGE(iConnection: IEncoderConnection; iOld, iNew: TEncoderConnectionState);
begin
  WriteLn(iConnection.GetCustomCaption + ' ' + IntToStr(Ord(iOld)) + '>' + IntToStr(Ord(iNew)));
  if iNew = ecsConnected then iConnection.SetListenersOffset(9);
end;

begin
end.
)"_s);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(host.CachedMethodNames().contains(u"ONENCODERINPUTTOGGLE"_s));

    encoder->SetInputEnabled(EncoderTypes::eiLine, true);
    encoder->SetInputEnabled(EncoderTypes::eiLine, false);
    encoder->Connect(true);
    ASSERT_TRUE(recorder.WaitFor(MSG_ENCODER_INPUTTOGGLE, 2));
    // Connecting ends in the connected state: disconnected > connecting > connected.
    ASSERT_TRUE(recorder.WaitFor(MSG_ENCODERCONNECTION_STATECHANGE, 2));
    for (TMessageType type : {MSG_ENCODER_INPUTTOGGLE, MSG_ENCODERCONNECTION_STATECHANGE})
        for (const TMessageRec& message : recorder.Of(type))
            host.ProcessMessage(message);
    EXPECT_EQ(out, u"on 6\noff 6\nLogger 2>1\nLogger 1>0\n"_s);
    EXPECT_EQ(aircheck->GetListenersOffset(), 9);
    encoder->Disconnect();

    // A script without the procedures is called for nothing.
    out.clear();
    ASSERT_TRUE(RunIn(host, u"begin WriteLn('quiet'); end.\n"_s).isEmpty());
    host.ProcessMessage(recorder.Of(MSG_ENCODER_INPUTTOGGLE).front());
    EXPECT_EQ(out, u"quiet\n"_s);
    EXPECT_TRUE(host.CachedMethodNames().isEmpty());
}
