-- Headless Ardour (ardour7-lua) with our plug-ins:
--
--   probe DIR
--       lists the plug-ins named QUARN Crush as Ardour sees them, then, in a
--       scratch session in DIR, the LV2 plug-in's control inputs: name, display
--       format and comment.
--
-- and a session in two steps, each its own process:
--
--   make DIR FORMAT PLUGIN FRAMES LEFT RIGHT SETTING...
--       a session in DIR (named as its folder) at 44.1 kHz with one stereo
--       track, the plug-in on it (FORMAT lxvst or lv2, PLUGIN the VST unique id
--       or the LV2 URI), the settings applied, saved; then the two mono WAVs
--       placed on the track as one region of FRAMES frames.
--   export DIR FRAMES OUTDIR PARAMS
--       opens the session again, prints the plug-in's PARAMS values as the
--       host restored them and exports FRAMES frames of the master bus to
--       OUTDIR with the export preset "crush-float".
--
-- A SETTING is INDEX=VALUE (a parameter value as the format takes it: the
-- normalized one for VST 2.4, the plain one for LV2) or preset=URI (a preset
-- the host lists, e.g. a VST 2.4 factory program). Every line the driver
-- reads starts with "ardour:"; a failure prints "ardour: error: ..." and
-- exits non-zero.

local TICKS_PER_SECOND = 282240000  -- superclock ticks
local RATE = 44100

local function fail(message)
  print("ardour: error: " .. message)
  io.stdout:flush()
  os.exit(1)
end

local function folder_name(dir)
  return dir:match("([^/]+)/*$")
end

local function read_file(path)
  local file = io.open(path, "rb")
  if not file then fail("cannot read " .. path) end
  local text = file:read("a")
  file:close()
  return text
end

local function write_file(path, text)
  local file = io.open(path, "wb")
  if not file or not file:write(text) then fail("cannot write " .. path) end
  file:close()
end

local function copy_file(from, to)
  write_file(to, read_file(from))
end

local function crush_track()
  local track = Session:route_by_name("Crush")
  if track:isnil() then fail("the session has no track Crush") end
  local proc = track:nth_plugin(0)
  if proc:isnil() then fail("the track has no plug-in") end
  return track, proc
end

-- The track's two outputs go to the master bus's two inputs, and nothing
-- else feeds the track: the connection Ardour makes in the background may
-- be missing when the session is saved.
local function connect_track(track)
  local master = Session:master_out()
  track:input():disconnect_all(nil)
  track:output():disconnect_all(nil)
  for c = 0, 1 do
    local out = track:output():audio(c)
    local into = master:input():audio(c)
    if out:connect(into:name()) ~= 0 then fail("cannot connect " .. out:name() .. " to " .. into:name()) end
    if not out:connected_to(into:name()) then fail(out:name() .. " is not connected to " .. into:name()) end
  end
end

local function apply(proc, setting)
  local uri = setting:match("^preset=(.+)$")
  if uri then
    local plugin = proc:to_insert():plugin(0)
    local preset = plugin:preset_by_uri(uri)
    if not preset or not preset.valid then fail("no preset " .. uri) end
    if not plugin:load_preset(preset) then fail("cannot load preset " .. uri) end
    print("ardour: loaded preset " .. preset.label)
    return
  end
  local index, value = setting:match("^(%d+)=(.+)$")
  if not index or not tonumber(value) then fail("bad setting " .. setting) end
  if not ARDOUR.LuaAPI.set_processor_param(proc, tonumber(index), tonumber(value)) then
    fail("cannot set parameter " .. index)
  end
end

-- The region of both files over the whole track, without fades or envelope.
local function place_audio(dir, frames, left, right)
  local name = folder_name(dir)
  local audio = dir .. "/interchange/" .. name .. "/audiofiles/"
  copy_file(left, audio .. "crush-in-L.wav")
  copy_file(right, audio .. "crush-in-R.wav")

  local path = dir .. "/" .. name .. ".ardour"
  local xml = read_file(path)
  local counter = tonumber(xml:match('<Session [^>]*id%-counter="(%d+)"'))
  if not counter then fail("no id-counter in " .. path) end
  local left_id, right_id, whole_id, region_id = counter + 1, counter + 2, counter + 3, counter + 4
  local length = string.format("a%d@a0", frames * (TICKS_PER_SECOND // RATE))
  local function region(id, region_name, whole)
    return string.format(
      '<Region name="%s" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="%d"' ..
      ' import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0"' ..
      ' position-locked="0" valid-transients="0" start="a0" length="%s" sync-position="a0"' ..
      ' ancestral-start="a0" ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" tags=""' ..
      ' contents="0" envelope-active="0" default-fade-in="0" default-fade-out="0" fade-in-active="0"' ..
      ' fade-out-active="0" scale-amplitude="1" id="%d" type="audio" first-edit="nothing"' ..
      ' source-0="%d" source-1="%d" master-source-0="%d" master-source-1="%d" channels="2"/>',
      region_name, whole, length, id, left_id, right_id, left_id, right_id)
  end
  local function source(id, file)
    return string.format('<Source name="%s" type="audio" flags="" id="%d" natural-position="a0"' ..
                         ' channel="0" origin="" gain="1"/>', file, id)
  end

  local playlist_region = region(region_id, "crush-in.1", 0)
  local edits = {
    {"<Sources/>", function()
      return "<Sources>\n    " .. source(left_id, "crush-in-L.wav") .. "\n    " ..
             source(right_id, "crush-in-R.wav") .. "\n  </Sources>"
    end},
    {"<Regions/>", function() return "<Regions>\n    " .. region(whole_id, "crush-in", 1) .. "\n  </Regions>" end},
    {'<Playlist [^>]*name="Crush"[^>]*/>', function(empty)
      return empty:sub(1, -3) .. ">\n      " .. playlist_region .. "\n    </Playlist>"
    end},
    {'(<Session [^>]*id%-counter=")%d+"', function(head) return head .. (region_id + 1) .. '"' end},
  }
  for _, edit in ipairs(edits) do
    local count
    xml, count = xml:gsub(edit[1], edit[2], 1)
    if count ~= 1 then fail("cannot edit " .. path .. " at " .. edit[1]) end
  end
  write_file(path, xml)
end

local function probe(dir)
  if not create_session(dir, folder_name(dir), RATE) then fail("cannot create a session in " .. dir) end
  local names = {[ARDOUR.PluginType.LXVST] = "lxvst", [ARDOUR.PluginType.LV2] = "lv2"}
  for info in ARDOUR.LuaAPI.list_plugins():iter() do
    if info.name == "QUARN Crush" then
      print(string.format("ardour: plugin %s %s|%s|%s|%s|%d|%d", names[info.type] or tostring(info.type),
                          info.unique_id, info.name, info.creator, info.category, info.n_inputs:n_audio(),
                          info.n_outputs:n_audio()))
    end
  end
  local tracks = Session:new_audio_track(2, 2, nil, 1, "Probe", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  local proc = ARDOUR.LuaAPI.new_plugin(Session, "urn:quarn:crush", ARDOUR.PluginType.LV2, "")
  if tracks:empty() or proc:isnil() then fail("cannot add the LV2 plug-in") end
  tracks:front():add_processor_by_index(proc, 0, nil, true)
  local plugin = proc:to_insert():plugin(0)
  for i = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
      local _, descriptor = plugin:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
      print(string.format("ardour: parameter %s|%s|%s", plugin:parameter_label(i), descriptor[2].print_fmt,
                          plugin:get_parameter_docs(i)))
    end
  end
  close_session()
end

local function make(dir, format, id, frames, left, right, settings)
  local kind = format == "lv2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.LXVST
  if not create_session(dir, folder_name(dir), RATE) then fail("cannot create a session in " .. dir) end
  local tracks = Session:new_audio_track(2, 2, nil, 1, "Crush", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  if tracks:empty() then fail("cannot add a track") end
  local track = tracks:front()
  local proc = ARDOUR.LuaAPI.new_plugin(Session, id, kind, "")
  if proc:isnil() then fail("Ardour does not find the plug-in " .. id) end
  if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("the track refuses the plug-in") end
  connect_track(track)
  for _, setting in ipairs(settings) do apply(proc, setting) end
  ARDOUR.LuaAPI.wait_for_process_callback(8, 2000)
  if Session:save_state("", false, false, false, false, false) ~= 0 then fail("cannot save the session") end
  close_session()
  place_audio(dir, frames, left, right)
  print("ardour: made " .. dir)
end

local function export(dir, frames, outdir, count)
  if not load_session(dir, folder_name(dir)) then fail("cannot open the session in " .. dir) end
  local track, proc = crush_track()
  connect_track(track)
  local playlist = track:to_track():playlist()
  if playlist:region_list():size() ~= 1 then fail("the track has no region") end
  local values = {}
  for i = 0, count - 1 do
    local value = ARDOUR.LuaAPI.get_processor_param(proc, i)
    values[#values + 1] = string.format("%d=%.9g", i, value)
  end
  print("ardour: values " .. table.concat(values, " "))
  -- Let the graph run a few cycles, so the restored values are in the first block.
  ARDOUR.LuaAPI.wait_for_process_callback(8, 2000)

  local ex = Session:simple_export()
  ex:set_name("crush-out")
  ex:set_folder(outdir)
  ex:set_range(0, frames)
  if not ex:set_preset("c7a3e1d2-5b64-4f0e-9a8d-3e2f1b0c4d57") then fail("no export preset crush-float") end
  if not ex:run_export() then fail("the export failed") end
  close_session()
  print("ardour: exported " .. outdir)
end

local mode = arg[1]
if mode == "probe" and #arg == 2 then
  probe(arg[2])
elseif mode == "make" and #arg >= 7 then
  local settings = {}
  for k = 8, #arg do settings[#settings + 1] = arg[k] end
  make(arg[2], arg[3], arg[4], tonumber(arg[5]), arg[6], arg[7], settings)
elseif mode == "export" and #arg == 5 then
  export(arg[2], tonumber(arg[3]), arg[4], tonumber(arg[5]))
else
  fail("usage: probe DIR | make DIR FORMAT PLUGIN FRAMES LEFT RIGHT SETTING... | export DIR FRAMES OUTDIR PARAMS")
end
io.stdout:flush()
