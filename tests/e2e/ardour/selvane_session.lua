-- Drives Selvane inside Ardour's headless Lua session runner (ardour7-lua) and writes what
-- the host sees of the plug-in's parameters to a results file; tests/e2e/ardour/run checks it.
--
--   ardour7-lua selvane_session.lua create DIR NAME RESULTS PLUGIN SETTLE_MS [LABEL=VALUE ...]
--     Creates session NAME in DIR with one stereo track holding PLUGIN (VST3), then for each
--     LABEL=VALUE in order sets that parameter from the host (VST3-normalised VALUE), lets the
--     session run for SETTLE_MS while watching every parameter, records the host's values,
--     and finally saves and closes the session.
--   ardour7-lua selvane_session.lua reload DIR NAME RESULTS PLUGIN SETTLE_MS
--     Opens the saved session, lets it run for SETTLE_MS and records the host's values.
--   ardour7-lua selvane_session.lua bypass DIR NAME RESULTS PLUGIN SETTLE_MS LABEL
--     Creates session NAME in DIR with PLUGIN on a track, then bypasses the plug-in as Ardour's
--     mixer does and enables it again, recording "bypass" records (below) after each step.
--   ardour7-lua selvane_session.lua trials DIR NAME RESULTS PLUGIN SETTLE_MS BUFFER TRIAL ...
--     Creates session NAME in DIR with PLUGIN on a track, sets the engine's buffer to BUFFER
--     samples, then runs each TRIAL in order: ID|TRANSPORT|STEP;... with the transport
--     stopped, rolling, or stopped while the host reads all the plug-in's controls every N ms
--     (polled:N, as a window showing them does), MS milliseconds after the trial's start each:
--       LABEL=VALUE@MS   sets LABEL to VALUE (VST3-normalised) from the host;
--       !reset@MS        Ardour's "reset all parameters to their defaults" on the insert (the
--                        host's values just before are recorded under "before reset ID");
--       !deactivate@MS, !activate@MS   deactivates / activates the insert;
--       ~LABEL=VALUE@MS  a point of LABEL's automation lane, which holds VALUE from MS on (its
--                        first value from the session's start); a trial with lanes rolls, and
--                        they play from LANE_LEAD_MS before its start to its end;
--     then waits SETTLE_MS (still reading them) after the last step, records the host's values
--     under the tag "trial ID" and saves the session as snapshot "trial-ID" (which holds the
--     plug-in's own state).
--
-- Results, one tab-separated record a line:
--   param     INDEX LABEL LOWER UPPER DEFAULT   (the range of the values below and the
--             default, from Ardour's descriptor)
--   set       LABEL VALUE ACCEPTED
--   value     TAG INDEX CONTROL PLUGIN LAST_CHANGE_MS
--   processed TAG SAMPLES
--   saved     RESULT
--   bypass    TAG VALUE ACTIVE SAMPLES   (the bypass parameter's VST3 value, whether the
--             plug-in is active, and the samples the engine processed over SETTLE_MS)
--   trial     ID BLOCK_SIZE ROLLING LATENESS_MS   (ROLLING: the transport when the values were
--             read; LATENESS_MS: how late the latest setting came after its time)
--   lane      ID LABEL CHANGES FIRST LAST   (for each lane holding one value, read every 0.5 ms
--             from the trial's start: how often the host's value of LABEL, control or VST3
--             value, changed, and the first and last reading at which either differed from the
--             lane, in samples processed since the start; -1 when none did)
--   done      PHASE
-- CONTROL is the value of Ardour's automation control (what its mixer shows and the session
-- stores as the Controllable), PLUGIN the value Ardour's VST3 host object holds for the
-- parameter (what get_processor_param returns and the session stores as the plug-in's Port).
-- LAST_CHANGE_MS is when, counted from the start of the watch, either of them last changed;
-- -1 when neither changed. A run that stops without "done" failed; the reason is on stdout.

local TRACK = "Reverb"
local POLL_US = 5000
local LANE_LEAD_MS = 500
local LANE_TOLERANCE = 1e-6

local phase, dir, name, results_path, plugin_name, settle_ms = arg[1], arg[2], arg[3], arg[4], arg[5], tonumber (arg[6])
if not (phase == "create" or phase == "reload" or phase == "trials" or phase == "bypass") or not dir or not name or not results_path or not plugin_name or not settle_ms then
	error ("usage: selvane_session.lua create|reload|trials DIR NAME RESULTS PLUGIN SETTLE_MS [ARGUMENT ...]")
end

local results = assert (io.open (results_path, "w"))
local function record (...)
	results:write (table.concat ({...}, "\t"), "\n")
	results:flush ()
end

local function now_us () return ARDOUR.LuaAPI.monotonic_time () end

-- Parameter indices as get/set_processor_param count them (control inputs only), with the
-- plug-in's id for each, as PluginInsert's automation controls are keyed by it.
local function list_parameters (proc)
	local plug = proc:to_insert ():plugin (0)
	local params = {}
	local n = 0
	for j = 0, plug:parameter_count () - 1 do
		if plug:parameter_is_control (j) and plug:parameter_is_input (j) then
			local ac = proc:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, j), false)
			if ac:isnil () then error ("no automation control for parameter " .. j .. " (" .. plug:parameter_label (j) .. ")") end
			local _, refs = plug:get_parameter_descriptor (j, ARDOUR.ParameterDescriptor ())
			params[#params + 1] = { index = n, label = plug:parameter_label (j), control = ac, lower = refs[2].lower, upper = refs[2].upper, normal = refs[2].normal }
			n = n + 1
		end
	end
	if #params == 0 then error ("plug-in lists no parameters") end
	return params
end

local function record_parameters (params)
	for _, p in ipairs (params) do
		record ("param", p.index, p.label, string.format ("%.9g", p.lower), string.format ("%.9g", p.upper), string.format ("%.9g", p.normal))
	end
end

local function read_values (proc, params)
	local values = {}
	for i, p in ipairs (params) do
		local plugin_value, ok = ARDOUR.LuaAPI.get_processor_param (proc, p.index, true)
		if not ok then error ("cannot read parameter " .. p.index .. " (" .. p.label .. ")") end
		values[i] = { control = p.control:get_value (), plugin = plugin_value }
	end
	return values
end

-- Lets the engine run for settle_ms (the dummy backend processes in its own thread while this
-- one sleeps), noting when any value last changed, then records the final values under tag.
local function watch (proc, params, tag, start_us)
	local previous = read_values (proc, params)
	local last_change = {}
	local processed_before = AudioEngine:processed_samples ()
	while now_us () - start_us < settle_ms * 1000 do
		ARDOUR.LuaAPI.usleep (POLL_US)
		local current = read_values (proc, params)
		local elapsed_ms = (now_us () - start_us) / 1000
		for i, v in ipairs (current) do
			if v.control ~= previous[i].control or v.plugin ~= previous[i].plugin then
				last_change[i] = elapsed_ms
			end
		end
		previous = current
	end
	record ("processed", tag, string.format ("%d", AudioEngine:processed_samples () - processed_before))
	for i, v in ipairs (previous) do
		record ("value", tag, params[i].index, string.format ("%.9g", v.control), string.format ("%.9g", v.plugin),
		        string.format ("%.1f", last_change[i] or -1))
	end
end

local function find_parameter (params, label)
	for _, p in ipairs (params) do
		if p.label == label then return p end
	end
	error ("plug-in has no parameter labelled '" .. label .. "'")
end

-- The dummy backend needs no audio hardware; create_session / load_session start the engine.
AudioEngine:set_backend ("None (Dummy)", "", "")

-- A new session with one stereo track holding the plug-in; returns the track and the plug-in.
local function new_session_with_plugin ()
	if not create_session (dir, name, 48000) then error ("cannot create session " .. name .. " in " .. dir) end
	local tracks = Session:new_audio_track (2, 2, nil, 1, TRACK, -1, ARDOUR.TrackMode.Normal, true)
	if tracks:size () ~= 1 then error ("cannot add a track") end
	local track = tracks:front ()
	tracks = nil

	local proc = ARDOUR.LuaAPI.new_plugin (Session, plugin_name, ARDOUR.PluginType.VST3, "")
	if proc:isnil () then error ("Ardour knows no VST3 plug-in named " .. plugin_name .. " (not in its scan cache)") end
	if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then error ("cannot insert " .. plugin_name .. " on the track") end
	return track, proc
end

local function wait_until (condition, timeout_ms)
	local start = now_us ()
	while not condition () do
		if now_us () - start > timeout_ms * 1000 then return false end
		ARDOUR.LuaAPI.usleep (POLL_US)
	end
	return true
end

local function set_transport (rolling)
	if Session:transport_rolling () == rolling then return end
	if rolling then
		Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	else
		Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	end
	if not wait_until (function () return Session:transport_rolling () == rolling end, 5000) then
		error ("the transport did not " .. (rolling and "start" or "stop"))
	end
end

if phase == "create" then
	local track, proc = new_session_with_plugin ()
	local params = list_parameters (proc)
	record_parameters (params)
	watch (proc, params, "inserted", now_us ())

	for k = 7, #arg do
		local label, value = string.match (arg[k], "^(.+)=([^=]+)$")
		if not label or not tonumber (value) then error ("bad parameter setting '" .. arg[k] .. "' (want LABEL=VALUE)") end
		local p = find_parameter (params, label)
		local start = now_us ()
		local accepted = ARDOUR.LuaAPI.set_processor_param (proc, p.index, tonumber (value))
		record ("set", label, value, tostring (accepted))
		watch (proc, params, "after " .. label, start)
	end

	record ("saved", tostring (Session:save_state ("", false, false, false, false, false)))

	-- Ardour must hold no Lua references to the session's objects when it closes it.
	params = nil; proc = nil; track = nil
	collectgarbage ()
	close_session ()
elseif phase == "trials" then
	local block = tonumber (arg[7])
	if not block then error ("trials: bad buffer size '" .. tostring (arg[7]) .. "'") end
	local track, proc = new_session_with_plugin ()
	local params = list_parameters (proc)
	record_parameters (params)
	if AudioEngine:set_buffer_size (block) ~= 0 then error ("cannot set the buffer size to " .. block) end
	if not wait_until (function () return Session:get_block_size () == block end, 5000) then
		error ("the engine did not take the buffer size " .. block)
	end
	-- The plug-in settles at its new block size before the first trial.
	ARDOUR.LuaAPI.usleep (200000)

	-- One step of a trial: "LABEL=VALUE@MS" sets a parameter from the host, "!ACTION@MS" acts on
	-- the insert (reset, deactivate, activate), "~LABEL=VALUE@MS" is a point of LABEL's lane.
	local function parse_step (text)
		local what, at = string.match (text, "^(.+)@([%d.]+)$")
		if not what then return nil end
		local step = { at_us = tonumber (at) * 1000 }
		local action = string.match (what, "^!(%a+)$")
		if action then
			if not (action == "reset" or action == "deactivate" or action == "activate") then return nil end
			step.action = action
			return step
		end
		local lane, label, value = string.match (what, "^(~?)([^=]+)=(.+)$")
		if not label or not tonumber (value) then return nil end
		step.param, step.value, step.lane = find_parameter (params, label), tonumber (value), lane == "~"
		return step
	end

	local function act (step, id)
		if step.action == "reset" then
			-- What Ardour's "reset all parameters to their defaults" does on the insert. It sets
			-- only the parameters whose values differ from their defaults, so the values it
			-- holds just before are recorded.
			for i, v in ipairs (read_values (proc, params)) do
				record ("value", "before reset " .. id, params[i].index, string.format ("%.9g", v.control), string.format ("%.9g", v.plugin), "-1")
			end
			if not ARDOUR.LuaAPI.reset_processor_to_default (proc) then error ("cannot reset " .. plugin_name) end
		elseif step.action == "deactivate" then
			proc:deactivate ()
			if proc:active () then error ("Ardour did not deactivate " .. plugin_name) end
		elseif step.action == "activate" then
			proc:activate ()
			if not proc:active () then error ("Ardour did not activate " .. plugin_name) end
		else
			ARDOUR.LuaAPI.set_processor_param (proc, step.param.index, step.value)
		end
	end

	-- Writes the lanes (LABEL's points in time order, each value held from its time on and the
	-- first one from the session's start) and plays them; origin is the transport position of
	-- the trial's start. Returns the lanes as { param, control, list, points }.
	local function play_lanes (lane_steps, origin, rate)
		local lanes, by_param = {}, {}
		for _, step in ipairs (lane_steps) do
			local lane = by_param[step.param]
			if not lane then
				local al, cl = ARDOUR.LuaAPI.plugin_automation (proc, step.param.index)
				if al:isnil () then error ("no automation lane for " .. step.param.label) end
				lane = { param = step.param, control = step.param.control, list = cl, points = {} }
				by_param[step.param] = lane
				lanes[#lanes + 1] = lane
			end
			lane.points[#lane.points + 1] = step
		end
		for _, lane in ipairs (lanes) do
			local cl = lane.list
			cl:clear_list ()
			-- Each value holds until the next point (no ramp through the values between).
			cl:set_interpolation (Evoral.InterpolationStyle.Discrete)
			cl:add (Temporal.timepos_t (0), lane.points[1].value, false, false)
			for _, point in ipairs (lane.points) do
				cl:add (Temporal.timepos_t (origin + math.floor (point.at_us * rate / 1e6)), point.value, false, false)
			end
			cl:add (Temporal.timepos_t (origin + 3600 * rate), lane.points[#lane.points].value, false, false)
			lane.control:set_automation_state (ARDOUR.AutoState.Play)
		end
		return lanes
	end

	for k = 8, #arg do
		local id, transport, actions = string.match (arg[k], "^([^|]+)|([a-z0-9:]+)|(.+)$")
		local poll_ms = transport and tonumber (string.match (transport, "^polled:(%d+)$"))
		if not id or not (transport == "stopped" or transport == "rolling" or (poll_ms and poll_ms > 0)) then error ("bad trial '" .. arg[k] .. "'") end
		local steps, lane_steps = {}, {}
		for text in string.gmatch (actions, "[^;]+") do
			local step = parse_step (text)
			if not step then error ("bad step '" .. text .. "' in trial '" .. arg[k] .. "'") end
			if step.lane then lane_steps[#lane_steps + 1] = step else steps[#steps + 1] = step end
		end
		if #steps + #lane_steps == 0 then error ("trial '" .. arg[k] .. "' does nothing") end
		if #lane_steps > 0 and transport ~= "rolling" then error ("trial '" .. arg[k] .. "' plays lanes without rolling") end
		set_transport (transport == "rolling")
		ARDOUR.LuaAPI.usleep (100000)

		-- Lanes start playing LANE_LEAD_MS before the trial's start, so that the values they
		-- hold at its start have reached the plug-in.
		local lanes = {}
		if #lane_steps > 0 then
			local rate = Session:nominal_sample_rate ()
			local origin = Session:transport_sample () + math.floor (LANE_LEAD_MS * rate / 1000)
			lanes = play_lanes (lane_steps, origin, rate)
			if not wait_until (function () return Session:transport_sample () >= origin end, 2 * LANE_LEAD_MS + 5000) then
				error ("the transport did not reach the lanes' start")
			end
		end

		-- Reading a control makes Ardour push the values it holds for the plug-in into the
		-- plug-in's edit controller.
		local next_poll_us = 0
		local function poll_controls ()
			if poll_ms and now_us () >= next_poll_us then
				for _, p in ipairs (params) do p.control:get_value () end
				next_poll_us = now_us () + poll_ms * 1000
			end
		end

		-- For each lane that holds one value: how often the host's value of it (its control or
		-- its VST3 value) changed, and the first and last moment (in samples processed since the
		-- trial's start) at which either differed from the lane.
		local processed_at_start = AudioEngine:processed_samples ()
		local watched = {}
		for _, lane in ipairs (lanes) do
			if #lane.points == 1 then
				watched[#watched + 1] = { lane = lane, value = lane.points[1].value, changes = 0, first = -1, last = -1 }
			end
		end
		local function watch_lanes ()
			for _, w in ipairs (watched) do
				local control = w.lane.control:get_value ()
				local plugin = ARDOUR.LuaAPI.get_processor_param (proc, w.lane.param.index, true)
				if w.seen and (control ~= w.seen.control or plugin ~= w.seen.plugin) then w.changes = w.changes + 1 end
				w.seen = { control = control, plugin = plugin }
				if math.abs (control - w.value) > LANE_TOLERANCE or math.abs (plugin - w.value) > LANE_TOLERANCE then
					local at = AudioEngine:processed_samples () - processed_at_start
					if w.first < 0 then w.first = at end
					w.last = at
				end
			end
		end
		local fine = poll_ms or #watched > 0

		local start = now_us ()
		local lateness = 0
		for _, step in ipairs (steps) do
			while now_us () - start < step.at_us do
				poll_controls ()
				watch_lanes ()
				ARDOUR.LuaAPI.usleep (500)
			end
			lateness = math.max (lateness, now_us () - start - step.at_us)
			act (step, id)
		end
		local last_us = now_us () - start
		for _, step in ipairs (lane_steps) do last_us = math.max (last_us, step.at_us) end
		local settled_us = start + last_us + settle_ms * 1000
		while now_us () < settled_us do
			poll_controls ()
			watch_lanes ()
			ARDOUR.LuaAPI.usleep (fine and 500 or math.max (0, math.floor (settled_us - now_us ())))
		end
		if not proc:active () then error ("trial '" .. arg[k] .. "' leaves " .. plugin_name .. " deactivated") end

		local rolling = Session:transport_rolling ()
		local values = read_values (proc, params)
		record ("trial", id, Session:get_block_size (), tostring (rolling), string.format ("%.1f", lateness / 1000))
		for i, v in ipairs (values) do
			record ("value", "trial " .. id, params[i].index, string.format ("%.9g", v.control), string.format ("%.9g", v.plugin), "-1")
		end
		for _, w in ipairs (watched) do
			record ("lane", id, w.lane.param.label, w.changes, string.format ("%d", w.first), string.format ("%d", w.last))
		end
		if Session:save_state ("trial-" .. id, false, false, false, false, false) ~= 0 then error ("cannot save snapshot trial-" .. id) end
		-- The next trial runs without lanes.
		for _, lane in ipairs (lanes) do
			lane.control:set_automation_state (ARDOUR.AutoState.Off)
			lane.list:clear_list ()
		end
		lanes, watched = nil, nil
	end
	set_transport (false)

	params = nil; proc = nil; track = nil
	collectgarbage ()
	close_session ()
elseif phase == "bypass" then
	-- Ardour's own bypass of the plug-in (what its mixer's processor box does: the insert's
	-- enable), off and on again, each held for SETTLE_MS; records the VST3 bypass parameter
	-- LABEL (arg 7), whether Ardour keeps the plug-in active and how much audio ran meanwhile.
	local track, proc = new_session_with_plugin ()
	local bypass = find_parameter (list_parameters (proc), arg[7])
	local function hold (tag)
		local before = AudioEngine:processed_samples ()
		ARDOUR.LuaAPI.usleep (settle_ms * 1000)
		local value, ok = ARDOUR.LuaAPI.get_processor_param (proc, bypass.index, true)
		if not ok then error ("cannot read " .. arg[7]) end
		record ("bypass", tag, string.format ("%.9g", value), tostring (proc:active ()),
		        string.format ("%d", AudioEngine:processed_samples () - before))
	end
	hold ("inserted")
	proc:to_insert ():enable (false)
	hold ("bypassed")
	proc:to_insert ():enable (true)
	hold ("enabled")

	bypass = nil; proc = nil; track = nil
	collectgarbage ()
	close_session ()
else
	if not load_session (dir, name) then error ("cannot load session " .. name .. " from " .. dir) end
	local route = Session:route_by_name (TRACK)
	if route:isnil () then error ("reloaded session has no track " .. TRACK) end
	local proc = route:nth_plugin (0)
	if proc:isnil () or proc:name () ~= plugin_name then error ("reloaded track does not hold " .. plugin_name) end

	local params = list_parameters (proc)
	record_parameters (params)
	watch (proc, params, "reloaded", now_us ())

	params = nil; proc = nil; route = nil
	collectgarbage ()
	close_session ()
end

record ("done", phase)
results:close ()
