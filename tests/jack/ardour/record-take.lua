-- Records one take in Ardour on zeva-jack's ports, as a person does in
-- Ardour's window: a new session at the card's rate on JACK, a mono track
-- fed by one of zeva-jack's capture ports, armed, record enabled, a roll, a
-- stop, a save. Then it lists the track's regions.
--
--   ardour7-lua record-take.lua MODE SESSION-FOLDER CAPTURE-PORT RATE LOCATE-FRAME FRAMES [PLAYBACK-PORT]
--
-- MODE says who rolls the transport:
--   roll   Ardour locates to LOCATE-FRAME and rolls (both requests go to the
--          JACK transport, so zeva-jack --control winds the machines and
--          plays them), records FRAMES frames and stops.
--   chase  the tape is started from the card: Ardour prints "armed" once it
--          is ready to record, rolls with the JACK transport as zeva-jack
--          chases the tape, records FRAMES frames and stops.
--   play   as roll; then the track plays its take back onto PLAYBACK-PORT:
--          Ardour locates one second before the take and rolls, prints
--          "playing" once it rolls, plays through the take and stops.
--
-- Ardour's transport master must already be "JACK Transport" (its config
-- file in HOME says so; sessions cannot choose it).
--
-- Output, one line each, for the test to read:
--   xruns N                            Ardour's count of xruns during the take (and its playback)
--   region POSITION START LENGTH PATH  per region of the track, in samples (in play mode
--                                      before the playback)
--   latency PLAYBACK CAPTURE           the track's output and input latencies as Ardour counts them
-- A step that does not come about in its time ends the script with
-- "failed: ..." and exit status 1.

local mode, folder, port, rate, locate, frames, playport =
	arg[1], arg[2], arg[3], tonumber(arg[4]), tonumber(arg[5]), tonumber(arg[6]), arg[7]
local modes = { roll = true, chase = true, play = true }
if not (modes[mode] and folder and port and rate and locate and frames) or (mode == "play" and not playport) then
	print("failed: usage: record-take.lua roll|chase|play SESSION-FOLDER CAPTURE-PORT RATE LOCATE-FRAME FRAMES "
		.. "[PLAYBACK-PORT]")
	os.exit(2)
end

local session = nil

local function Fail(why)
	print("failed: " .. why)
	if session then close_session() end
	os.exit(1)
end

-- Polls `done` every 10 ms for at most `seconds`.
local function WaitFor(what, seconds, done)
	for _ = 1, seconds * 100 do
		if done() then return end
		sleep(0.01)
	end
	Fail(what .. " did not happen within " .. seconds .. " s (transport at " .. session:transport_sample() .. ")")
end

local function Say(line)
	print(line)
	io.stdout:flush()
end

-- Ardour's window names its JACK client; so does the script. Without a
-- name Ardour takes every port for its own, finds no latency on the ports it
-- connects to, and compensates none.
if AudioEngine:set_backend("JACK", "ardour", "") == nil then Fail("no JACK back end") end
session = create_session(folder, "take", rate)
if session == nil then Fail("the session was not created (is the JACK server running?)") end
if session:nominal_sample_rate() ~= rate then Fail("the session runs at " .. session:nominal_sample_rate()) end

-- Follow the JACK transport; leave JACK's timebase to zeva-jack, which
-- states the tape's time there.
session:cfg():set_external_sync(true)
session:cfg():set_jack_time_master(false)

-- The master bus feeds nothing: the dummy back end's outputs would add
-- their latency to Ardour's playhead, and a take would start that much later.
session:master_out():output():disconnect_all(nil)

local tracks = session:new_audio_track(1, 1, nil, 1, "tape", ARDOUR.PresentationInfo.max_order,
	ARDOUR.TrackMode.Normal, false)
if tracks:size() ~= 1 then Fail("no track") end
local track = tracks:front()
track:input():disconnect_all(nil)
if track:input():audio(0):connect(port) ~= 0 then Fail("cannot connect the track to " .. port) end
track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
WaitFor("arming the track", 5, function() return track:rec_enable_control():get_value() == 1 end)

local request = ARDOUR.TransportRequestSource.TRS_UI
-- Following the JACK transport, Ardour's playhead leads the transport frame
-- by the session's worst output latency: what it plays now is heard then.
local function LocateTo(frame)
	session:request_locate(frame, false, ARDOUR.LocateTransportDisposition.MustStop, request)
	WaitFor("the locate to " .. frame, 10, function()
		return session:transport_sample() == frame + session:worst_output_latency()
	end)
end

if mode == "chase" then
	session:reset_xrun_count()
	session:maybe_enable_record(false)
	Say("armed")
	WaitFor("recording", 30, function() return session:actively_recording() end)
	local from = session:transport_sample()
	WaitFor("the take", 20, function() return session:transport_sample() >= from + frames end)
else
	LocateTo(locate)
	session:reset_xrun_count()
	session:maybe_enable_record(false)
	session:request_roll(request)
	-- Rolling starts once the machines stand at the locate frame and play.
	WaitFor("recording", 20, function() return session:actively_recording() end)
	WaitFor("the take", 20, function() return session:transport_sample() >= locate + frames end)
end
session:request_stop(false, false, request)
WaitFor("the stop", 10, function() return session:transport_stopped() end)
local playlist = track:playlist()
WaitFor("the take's region", 10, function() return playlist:region_list():size() > 0 end)

local function ListRegions()
	for region in playlist:region_list():iter() do
		print(string.format("region %d %d %d %s", region:position():samples(), region:start():samples(),
			region:length():samples(), region:source(0):to_filesource():path()))
	end
end

if mode == "play" then
	-- The take as it was recorded (a playback must not change it; Ardour
	-- may list more of the same file after one).
	ListRegions()
	-- The take plays back from disk onto the playback port alone.
	track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
	WaitFor("disarming the track", 5, function() return track:rec_enable_control():get_value() == 0 end)
	track:input():disconnect_all(nil)
	track:output():disconnect_all(nil)
	if track:output():audio(0):connect(playport) ~= 0 then Fail("cannot connect the track to " .. playport) end
	-- A region's fades shape its first and last samples; the take plays
	-- back as it was recorded.
	for region in track:playlist():region_list():iter() do
		local audio = region:to_audioregion()
		audio:set_fade_in_active(false)
		audio:set_fade_out_active(false)
	end
	local before = locate - rate
	LocateTo(before)
	session:request_roll(request)
	WaitFor("the playback", 20, function() return session:transport_rolling() end)
	Say("playing")
	WaitFor("the playback of the take", 20, function() return session:transport_sample() >= locate + frames + rate / 4 end)
	Say(string.format("latency %d %d", track:output():latency(), track:input():latency()))
	session:request_stop(false, false, request)
	WaitFor("the stop of the playback", 10, function() return session:transport_stopped() end)
end
print("xruns " .. session:get_xrun_count())

if session:save_state("", false, false, false, false, false) ~= 0 then Fail("the session was not saved") end
if mode ~= "play" then ListRegions() end
close_session()
