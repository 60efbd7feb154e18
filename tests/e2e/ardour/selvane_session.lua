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
--     samples, then runs each TRIAL in order: ID|TRANSPORT|LABEL=VALUE@MS;... sets each LABEL
--     to VALUE (VST3-normalised) MS milliseconds after the trial's start, with the transport
--     stopped, rolling, or stopped while the host reads all the plug-in's controls every N ms
--     (polled:N, as a window showing them does), waits SETTLE_MS (still reading them), records
--     the host's values under the tag
--     "trial ID" and saves the session as snapshot "trial-ID" (which holds the plug-in's own
--     state).
--
-- Results, one tab-separated record a line:
--   param     INDEX LABEL LOWER UPPER   (the range of the values below, from Ardour's descriptor)
--   set       LABEL VALUE ACCEPTED
--   value     TAG INDEX CONTROL PLUGIN LAST_CHANGE_MS
--   processed TAG SAMPLES
--   saved     RESULT
--   bypass    TAG VALUE ACTIVE SAMPLES   (the bypass parameter's VST3 value, whether the
--             plug-in is active, and the samples the engine processed over SETTLE_MS)
--   trial     ID BLOCK_SIZE ROLLING LATENESS_MS   (ROLLING: the transport when the values were
--             read; LATENESS_MS: how late the latest setting came after its time)
--   done      PHASE
-- CONTROL is the value of Ardour's automation control (what its mixer shows and the session
-- stores as the Controllable), PLUGIN the value Ardour's VST3 host object holds for the
-- parameter (what get_processor_param returns and the session stores as the plug-in's Port).
-- LAST_CHANGE_MS is when, counted from the start of the watch, either of them last changed;
-- -1 when neither changed. A run that stops without "done" failed; the reason is on stdout.

local TRACK = "Reverb"
local POLL_US = 5000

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
			params[#params + 1] = { index = n, label = plug:parameter_label (j), control = ac, lower = refs[2].lower, upper = refs[2].upper }
			n = n + 1
		end
	end
	if #params == 0 then error ("plug-in lists no parameters") end
	return params
end

local function record_parameters (params)
	for _, p in ipairs (params) do
		record ("param", p.index, p.label, string.format ("%.9g", p.lower), string.format ("%.9g", p.upper))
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

	for k = 8, #arg do
		local id, transport, actions = string.match (arg[k], "^([^|]+)|([a-z0-9:]+)|(.+)$")
		local poll_ms = transport and tonumber (string.match (transport, "^polled:(%d+)$"))
		if not id or not (transport == "stopped" or transport == "rolling" or (poll_ms and poll_ms > 0)) then error ("bad trial '" .. arg[k] .. "'") end
		local steps = {}
		for label, value, at in string.gmatch (actions, "([^;=]+)=([^;@]+)@([^;]+)") do
			steps[#steps + 1] = { param = find_parameter (params, label), value = tonumber (value), at_us = tonumber (at) * 1000 }
		end
		if #steps == 0 then error ("trial '" .. arg[k] .. "' sets nothing") end
		set_transport (transport == "rolling")
		ARDOUR.LuaAPI.usleep (100000)

		-- Reading a control makes Ardour push the values it holds for the plug-in into the
		-- plug-in's edit controller.
		local next_poll_us = 0
		local function poll_controls ()
			if poll_ms and now_us () >= next_poll_us then
				for _, p in ipairs (params) do p.control:get_value () end
				next_poll_us = now_us () + poll_ms * 1000
			end
		end

		local start = now_us ()
		local lateness = 0
		for _, step in ipairs (steps) do
			while now_us () - start < step.at_us do
				poll_controls ()
				ARDOUR.LuaAPI.usleep (500)
			end
			lateness = math.max (lateness, now_us () - start - step.at_us)
			ARDOUR.LuaAPI.set_processor_param (proc, step.param.index, step.value)
		end
		local settled_us = now_us () + settle_ms * 1000
		while now_us () < settled_us do
			poll_controls ()
			ARDOUR.LuaAPI.usleep (poll_ms and 500 or math.max (0, math.floor (settled_us - now_us ())))
		end

		local rolling = Session:transport_rolling ()
		local values = read_values (proc, params)
		record ("trial", id, Session:get_block_size (), tostring (rolling), string.format ("%.1f", lateness / 1000))
		for i, v in ipairs (values) do
			record ("value", "trial " .. id, params[i].index, string.format ("%.9g", v.control), string.format ("%.9g", v.plugin), "-1")
		end
		if Session:save_state ("trial-" .. id, false, false, false, false, false) ~= 0 then error ("cannot save snapshot trial-" .. id) end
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
