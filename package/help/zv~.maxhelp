{
	"patcher": {
		"fileversion": 1,
		"rect": [ 60.0, 80.0, 940.0, 680.0 ],
		"openrect": [ 0.0, 0.0, 0.0, 0.0 ],
		"default_fontsize": 12.0,
		"default_fontface": 0,
		"default_fontname": "Arial",
		"gridonopen": 0,
		"gridsize": [ 15.0, 15.0 ],
		"gridsnaponopen": 0,
		"toolbarvisible": 1,
		"description": "zv~: an audio engine in a child process",
		"digest": "Run an audio engine in a child process",
		"tags": "zv~ engine subprocess",
		"boxes": [
			{
				"box": {
					"maxclass": "comment",
					"id": "obj-1",
					"patching_rect": [ 20.0, 10.0, 300.0, 33.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "zv~",
					"linecount": 1,
					"fontsize": 24.0
				}
			},
			{
				"box": {
					"maxclass": "comment",
					"id": "obj-2",
					"patching_rect": [ 20.0, 45.0, 900.0, 20.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "runs an audio engine in a child process and plays it like a piece of the patch, one audio block at a time",
					"linecount": 1
				}
			},
			{
				"box": {
					"maxclass": "comment",
					"id": "obj-3",
					"patching_rect": [ 20.0, 70.0, 290.0, 62.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "Turn audio on (click a loudspeaker): messages and sound pass once per audio block. Nothing runs until zv~ start, which launches the engine (again, if one runs); zv~ stop ends it and silences the outlets.",
					"linecount": 4
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-4",
					"patching_rect": [ 20.0, 135.0, 70.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "zv~ start"
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-5",
					"patching_rect": [ 105.0, 135.0, 64.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "zv~ stop"
				}
			},
			{
				"box": {
					"maxclass": "comment",
					"id": "obj-6",
					"patching_rect": [ 20.0, 165.0, 290.0, 34.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "Every other message goes to the engine. The reference engine zv.exe understands:",
					"linecount": 2
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-7",
					"patching_rect": [ 20.0, 205.0, 64.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "gain 0.5"
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-8",
					"patching_rect": [ 92.0, 205.0, 51.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "gain 1"
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-9",
					"patching_rect": [ 151.0, 205.0, 84.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "osc 440 0.2"
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-10",
					"patching_rect": [ 243.0, 205.0, 70.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "osc 440 0"
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-11",
					"patching_rect": [ 20.0, 235.0, 58.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "meter 1"
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-12",
					"patching_rect": [ 86.0, 235.0, 58.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "meter 0"
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-13",
					"patching_rect": [ 152.0, 235.0, 64.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "ping 1 2"
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-14",
					"patching_rect": [ 224.0, 235.0, 77.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "echo hello"
				}
			},
			{
				"box": {
					"maxclass": "newobj",
					"id": "obj-15",
					"patching_rect": [ 120.0, 300.0, 81.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "signal" ],
					"text": "cycle~ 220"
				}
			},
			{
				"box": {
					"maxclass": "newobj",
					"id": "obj-16",
					"patching_rect": [ 210.0, 300.0, 81.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "signal" ],
					"text": "cycle~ 277"
				}
			},
			{
				"box": {
					"maxclass": "newobj",
					"id": "obj-17",
					"patching_rect": [ 20.0, 340.0, 275.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 3,
					"outlettype": [ "signal", "signal", "" ],
					"text": "zv~ @ninsig 2 @noutsig 2 @fifo 5"
				}
			},
			{
				"box": {
					"maxclass": "newobj",
					"id": "obj-18",
					"patching_rect": [ 221.0, 380.0, 74.0, 22.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "print zv~"
				}
			},
			{
				"box": {
					"maxclass": "ezdac~",
					"id": "obj-19",
					"patching_rect": [ 20.0, 380.0, 45.0, 45.0 ],
					"numinlets": 2,
					"numoutlets": 0
				}
			},
			{
				"box": {
					"maxclass": "newobj",
					"id": "obj-20",
					"patching_rect": [ 175.0, 415.0, 120.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 3,
					"outlettype": [ "", "", "" ],
					"text": "route pong meter"
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-21",
					"patching_rect": [ 125.0, 450.0, 80.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": ""
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-22",
					"patching_rect": [ 215.0, 450.0, 110.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": ""
				}
			},
			{
				"box": {
					"maxclass": "comment",
					"id": "obj-23",
					"patching_rect": [ 20.0, 480.0, 290.0, 90.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "Right outlet: the engine's messages, 5 blocks after the block they answer (-fifo 5). ready 2 2 48000 when the engine starts, pong 1 2 for ping 1 2, and while the meter is on, meter CH RMS for every output channel after every block. The outlets left of it: one signal per engine output, channel 1 leftmost.",
					"linecount": 6
				}
			},
			{
				"box": {
					"maxclass": "newobj",
					"id": "obj-44",
					"patching_rect": [ 20.0, 580.0, 62.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 2,
					"outlettype": [ "", "" ],
					"text": "route zv~"
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-45",
					"patching_rect": [ 20.0, 612.0, 100.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": ""
				}
			},
			{
				"box": {
					"maxclass": "comment",
					"id": "obj-46",
					"patching_rect": [ 130.0, 580.0, 190.0, 76.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "At every start the object first says zv~ latency SAMPLES, the delay it adds (here 320: -fifo 5 blocks of 64), for delay compensation. route zv~ keeps it apart from the engine's messages.",
					"linecount": 5
				}
			},
			{
				"box": {
					"maxclass": "comment",
					"id": "obj-24",
					"patching_rect": [ 340.0, 80.0, 230.0, 90.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "No folder to set: the object finds the engine beside its own file, in this package (bin/zv.exe next to externals/). zv~ zvdir FOLDER, -zvdir or @zvdir point it at another engine. zv~ status reports what the object is doing.",
					"linecount": 6
				}
			},
			{
				"box": {
					"maxclass": "comment",
					"id": "obj-32",
					"patching_rect": [ 340.0, 380.0, 230.0, 104.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "With a folder set the engine is FOLDER/bin/zv.exe and its scheduler library FOLDER/extra/zv~/zvsched.m_amd64; FOLDER/bin works too. Give -scheddir DIR at creation to keep the library elsewhere. A new folder takes effect at the next zv~ start.",
					"linecount": 7
				}
			},
			{
				"box": {
					"maxclass": "comment",
					"id": "obj-remote",
					"patching_rect": [ 20.0, 640.0, 900.0, 48.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "On another machine: [zv~ @host me@dsp-box @remotedir /opt/zv @fifo 12] runs the engine there through ssh, in batch mode (a key without a passphrase or in an agent, and the machine in known_hosts: nothing is asked). zv~ status shows the round trip per block, and a fifo too small for it is warned about with the fifo that covers it. Keys, the remote layout and choosing the fifo: docs/remote.md of the zv~ sources.",
					"linecount": 3
				}
			},
			{
				"box": {
					"maxclass": "comment",
					"id": "obj-33",
					"patching_rect": [ 600.0, 80.0, 300.0, 76.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "With -ascii the object and its engine talk in text instead of the binary encoding. White space inside a symbol cannot travel back from an engine in text: it arrives as _. With -fifo 0 answers come in the very block they answer.",
					"linecount": 5
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-34",
					"patching_rect": [ 600.0, 160.0, 70.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "zv~ start"
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-35",
					"patching_rect": [ 685.0, 160.0, 64.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "zv~ stop"
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-36",
					"patching_rect": [ 600.0, 205.0, 155.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "ping 1 2.5 \"two words\""
				}
			},
			{
				"box": {
					"maxclass": "comment",
					"id": "obj-37",
					"patching_rect": [ 770.0, 205.0, 140.0, 34.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "answers pong 1 2.5 two_words",
					"linecount": 2
				}
			},
			{
				"box": {
					"maxclass": "newobj",
					"id": "obj-38",
					"patching_rect": [ 600.0, 300.0, 81.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "signal" ],
					"text": "cycle~ 440"
				}
			},
			{
				"box": {
					"maxclass": "newobj",
					"id": "obj-39",
					"patching_rect": [ 600.0, 340.0, 300.0, 22.0 ],
					"numinlets": 1,
					"numoutlets": 3,
					"outlettype": [ "signal", "signal", "" ],
					"text": "zv~ -ascii -ninsig 1 -noutsig 2 -fifo 0"
				}
			},
			{
				"box": {
					"maxclass": "newobj",
					"id": "obj-40",
					"patching_rect": [ 786.0, 380.0, 114.0, 22.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "print zv~-ascii"
				}
			},
			{
				"box": {
					"maxclass": "ezdac~",
					"id": "obj-41",
					"patching_rect": [ 600.0, 380.0, 45.0, 45.0 ],
					"numinlets": 2,
					"numoutlets": 0
				}
			},
			{
				"box": {
					"maxclass": "comment",
					"id": "obj-42",
					"patching_rect": [ 600.0, 440.0, 320.0, 188.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "Creation arguments, all optional, as -name VALUE or @name VALUE in any mix (a later one counts): -ninsig N signal inlets (channels sent to the engine, default 2), -noutsig N signal outlets (default 2), -fifo N latency in blocks (default 5), -sr RATE the sample rate given to the engine (default the host's), -zvdir DIR the engine's folder, -scheddir DIR its scheduler library's folder, -ascii or @ascii 1 the text encoding, -autostart or @autostart 1 to start the engine when the patch has loaded, -timeout MS how long a block may wait for the engine (default 1000, 0 no limit), -starttimeout MS how long a start may (default 5000). zv~ timeout BLOCK_MS [START_MS] changes them later.",
					"linecount": 13
				}
			},
			{
				"box": {
					"maxclass": "message",
					"id": "obj-43",
					"patching_rect": [ 180.0, 135.0, 80.0, 22.0 ],
					"numinlets": 2,
					"numoutlets": 1,
					"outlettype": [ "" ],
					"text": "zv~ status"
				}
			},
			{
				"box": {
					"maxclass": "comment",
					"id": "obj-vectors",
					"patching_rect": [ 340.0, 492.0, 250.0, 118.0 ],
					"numinlets": 1,
					"numoutlets": 0,
					"text": "Any signal vector size works: the engine always gets 64-sample frames, and the sound is the same at every size (with -fifo 0, one frame later at a size that is not a multiple of 64, such as 32 or 96). A running engine keeps its sample rate; after a change the Max Console says so, and zv~ start restarts the engine at the new rate.",
					"linecount": 8
				}
			},
			{
				"box": {
					"maxclass": "newobj",
					"id": "obj-vst3",
					"patching_rect": [ 340.0, 10.0, 50.0, 22.0 ],
					"numinlets": 0,
					"numoutlets": 0,
					"text": "p vst3",
					"hidden": 1,
					"showontab": 1,
					"patcher": {
						"fileversion": 1,
						"rect": [ 60.0, 80.0, 940.0, 600.0 ],
						"default_fontsize": 12.0,
						"default_fontface": 0,
						"default_fontname": "Arial",
						"gridonopen": 0,
						"gridsize": [ 15.0, 15.0 ],
						"gridsnaponopen": 0,
						"toolbarvisible": 1,
						"description": "zv~ with the VST3 engine",
						"digest": "VST3 plug-ins in their own process",
						"tags": "zv~ vst3 plug-in",
						"boxes": [
							{
								"box": {
									"maxclass": "comment",
									"id": "vst3-1",
									"patching_rect": [ 20.0, 10.0, 400.0, 33.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "zv~ @engine vst3",
									"linecount": 2,
									"fontsize": 24.0
								}
							},
							{
								"box": {
									"maxclass": "comment",
									"id": "vst3-2",
									"patching_rect": [ 20.0, 45.0, 880.0, 34.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "VST3 plug-ins in their own process: the package's VST3 engine (engines/vst3) runs one plug-in, an effect or an instrument, out of Max. A plug-in that crashes ends the engine, not Max.",
									"linecount": 2
								}
							},
							{
								"box": {
									"maxclass": "comment",
									"id": "vst3-3",
									"patching_rect": [ 20.0, 85.0, 420.0, 48.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "Load a plug-in by its name from %COMMONPROGRAMFILES%\\VST3 (subfolders too), or by the path of its .vst3 bundle or file; a second word picks one class of a plug-in that holds several.",
									"linecount": 3
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-4",
									"patching_rect": [ 20.0, 140.0, 150.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "zv~ start MyPlugin"
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-5",
									"patching_rect": [ 180.0, 140.0, 210.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "zv~ start mda-vst3 \"mda Overdrive\""
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-6",
									"patching_rect": [ 20.0, 168.0, 370.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "zv~ start \"C:/Program Files/Common Files/VST3/MyPlugin.vst3\""
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-7",
									"patching_rect": [ 400.0, 140.0, 64.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "zv~ stop"
								}
							},
							{
								"box": {
									"maxclass": "comment",
									"id": "vst3-8",
									"patching_rect": [ 20.0, 200.0, 420.0, 48.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "Parameters by title (or by the #ID that params lists); set takes the value in the parameter's units, setn from 0 to 1. The changes apply from the next block.",
									"linecount": 3
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-9",
									"patching_rect": [ 20.0, 255.0, 52.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "params"
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-10",
									"patching_rect": [ 80.0, 255.0, 64.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "get Gain"
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-11",
									"patching_rect": [ 152.0, 255.0, 84.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "set Gain 0.5"
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-12",
									"patching_rect": [ 244.0, 255.0, 84.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "setn Gain 1"
								}
							},
							{
								"box": {
									"maxclass": "comment",
									"id": "vst3-13",
									"patching_rect": [ 20.0, 285.0, 420.0, 20.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "Instruments take notes; programs, bypass and preset files:",
									"linecount": 1
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-14",
									"patching_rect": [ 20.0, 310.0, 80.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "note 60 100"
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-15",
									"patching_rect": [ 108.0, 310.0, 70.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "note 60 0"
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-16",
									"patching_rect": [ 186.0, 310.0, 70.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "program 1"
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-17",
									"patching_rect": [ 264.0, 310.0, 64.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "bypass 1"
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-18",
									"patching_rect": [ 336.0, 310.0, 64.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "bypass 0"
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-19",
									"patching_rect": [ 20.0, 338.0, 180.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "save myplugin.vstpreset"
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "vst3-20",
									"patching_rect": [ 208.0, 338.0, 180.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "load myplugin.vstpreset"
								}
							},
							{
								"box": {
									"maxclass": "newobj",
									"id": "vst3-21",
									"patching_rect": [ 120.0, 380.0, 81.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "signal" ],
									"text": "cycle~ 220"
								}
							},
							{
								"box": {
									"maxclass": "newobj",
									"id": "vst3-22",
									"patching_rect": [ 210.0, 380.0, 81.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "signal" ],
									"text": "cycle~ 330"
								}
							},
							{
								"box": {
									"maxclass": "newobj",
									"id": "vst3-23",
									"patching_rect": [ 20.0, 420.0, 275.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 3,
									"outlettype": [ "signal", "signal", "" ],
									"text": "zv~ @engine vst3 @ninsig 2 @noutsig 2"
								}
							},
							{
								"box": {
									"maxclass": "newobj",
									"id": "vst3-24",
									"patching_rect": [ 191.0, 460.0, 104.0, 22.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "print zv~-vst3"
								}
							},
							{
								"box": {
									"maxclass": "ezdac~",
									"id": "vst3-25",
									"patching_rect": [ 20.0, 460.0, 45.0, 45.0 ],
									"numinlets": 2,
									"numoutlets": 0
								}
							},
							{
								"box": {
									"maxclass": "comment",
									"id": "vst3-26",
									"patching_rect": [ 480.0, 85.0, 420.0, 160.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "The engine first says plugin NAME VENDOR VERSION, latency SAMPLES and params COUNT. params lists one param #ID TITLE UNITS VALUE DISPLAY STEPS per parameter; get answers the same; when the plug-in changes a parameter itself (a meter, say) the same param message comes out by itself, and latency SAMPLES when its latency changes. save and load answer saved FILE and loaded FILE. Anything wrong is answered with error and the reason. The LV2 engine takes the same messages with the same answers (control ports for parameters, presets for programs).",
									"linecount": 11
								}
							},
							{
								"box": {
									"maxclass": "comment",
									"id": "vst3-27",
									"patching_rect": [ 480.0, 255.0, 420.0, 118.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "The main buses take the object's signal inlets and outlets: @ninsig 1 @noutsig 1 for a mono plug-in; a channel count the plug-in refuses is an error that names what it takes. A plug-in that cannot be loaded says why once and leaves the object silent; after a crash the Max Console says the engine exited, and zv~ start loads a plug-in again.",
									"linecount": 8
								}
							},
							{
								"box": {
									"maxclass": "comment",
									"id": "vst3-28",
									"patching_rect": [ 480.0, 380.0, 420.0, 90.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "Ids are written #ID because a 32-bit id does not fit a number. In a message box of an abstraction #1 stands for an argument: name parameters by title there, or pass the #ID symbols that params sends on through the patch.",
									"linecount": 6
								}
							},
							{
								"box": {
									"maxclass": "comment",
									"id": "vst3-29",
									"patching_rect": [ 480.0, 480.0, 420.0, 48.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "The VST3 engine is built with Steinberg's VST3 SDK and distributed under the GNU GPL version 3 (engines/vst3/COPYING in this package).",
									"linecount": 3
								}
							}
						],
						"lines": [
							{
								"patchline": {
									"source": [ "vst3-4", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-5", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-6", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-7", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-9", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-10", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-11", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-12", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-14", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-15", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-16", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-17", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-18", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-19", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-20", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-21", 0 ],
									"destination": [ "vst3-23", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-22", 0 ],
									"destination": [ "vst3-23", 1 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-23", 2 ],
									"destination": [ "vst3-24", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-23", 0 ],
									"destination": [ "vst3-25", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "vst3-23", 1 ],
									"destination": [ "vst3-25", 1 ]
								}
							}
						]
					}
				}
			},
			{
				"box": {
					"maxclass": "newobj",
					"id": "obj-mcs",
					"patching_rect": [ 400.0, 10.0, 50.0, 22.0 ],
					"numinlets": 0,
					"numoutlets": 0,
					"text": "p mcs",
					"hidden": 1,
					"showontab": 1,
					"patcher": {
						"fileversion": 1,
						"rect": [ 60.0, 80.0, 940.0, 600.0 ],
						"default_fontsize": 12.0,
						"default_fontface": 0,
						"default_fontname": "Arial",
						"gridonopen": 0,
						"gridsize": [ 15.0, 15.0 ],
						"gridsnaponopen": 0,
						"toolbarvisible": 1,
						"description": "mcs.zv~: one engine for a multichannel cord",
						"digest": "Multichannel cords",
						"tags": "zv~ mcs.zv~ mc multichannel",
						"boxes": [
							{
								"box": {
									"maxclass": "comment",
									"id": "mcs-1",
									"patching_rect": [ 15.0, 10.0, 300.0, 29.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "mcs.zv~",
									"fontsize": 20.0,
									"fontface": 1
								}
							},
							{
								"box": {
									"maxclass": "comment",
									"id": "mcs-2",
									"patching_rect": [ 15.0, 42.0, 700.0, 34.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "One engine for every channel of a multichannel cord: the channels that arrive at the inlet go to one engine, in one process, and its channels come back in one cord. Everything else is as with zv~."
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "mcs-3",
									"patching_rect": [ 15.0, 90.0, 64.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "zv~ start"
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "mcs-4",
									"patching_rect": [ 90.0, 90.0, 60.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "zv~ stop"
								}
							},
							{
								"box": {
									"maxclass": "message",
									"id": "mcs-5",
									"patching_rect": [ 160.0, 90.0, 70.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "" ],
									"text": "zv~ status"
								}
							},
							{
								"box": {
									"maxclass": "newobj",
									"id": "mcs-6",
									"patching_rect": [ 250.0, 90.0, 140.0, 22.0 ],
									"numinlets": 2,
									"numoutlets": 1,
									"outlettype": [ "multichannelsignal" ],
									"text": "mc.cycle~ 220 @chans 4"
								}
							},
							{
								"box": {
									"maxclass": "newobj",
									"id": "mcs-7",
									"patching_rect": [ 15.0, 140.0, 120.0, 22.0 ],
									"numinlets": 1,
									"numoutlets": 2,
									"outlettype": [ "multichannelsignal", "" ],
									"text": "mcs.zv~ @fifo 5"
								}
							},
							{
								"box": {
									"maxclass": "newobj",
									"id": "mcs-8",
									"patching_rect": [ 15.0, 190.0, 70.0, 22.0 ],
									"numinlets": 1,
									"numoutlets": 2,
									"outlettype": [ "signal", "signal" ],
									"text": "mc.stereo~"
								}
							},
							{
								"box": {
									"maxclass": "ezdac~",
									"id": "mcs-9",
									"patching_rect": [ 15.0, 230.0, 45.0, 45.0 ],
									"numinlets": 2,
									"numoutlets": 0
								}
							},
							{
								"box": {
									"maxclass": "newobj",
									"id": "mcs-10",
									"patching_rect": [ 150.0, 190.0, 100.0, 22.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "print mcs.zv~"
								}
							},
							{
								"box": {
									"maxclass": "comment",
									"id": "mcs-11",
									"patching_rect": [ 270.0, 140.0, 460.0, 76.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "The engine gets as many channels as arrive when audio is turned on (here 4; a single cord is one, no cord one channel of silence), and the outlet carries @chans channels, or as many as arrive. A running engine keeps its counts until the next zv~ start; the Max Console says when the cord has changed."
								}
							},
							{
								"box": {
									"maxclass": "comment",
									"id": "mcs-12",
									"patching_rect": [ 270.0, 230.0, 460.0, 62.0 ],
									"numinlets": 1,
									"numoutlets": 0,
									"text": "mc.zv~ (Max's wrapper: one zv~ object, and so one engine, per channel) is not mapped by the package; add max objectfile mc.zv~ mc.wrapper~ zv~; to a file of its init folder to have it."
								}
							}
						],
						"lines": [
							{
								"patchline": {
									"source": [ "mcs-3", 0 ],
									"destination": [ "mcs-7", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "mcs-4", 0 ],
									"destination": [ "mcs-7", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "mcs-5", 0 ],
									"destination": [ "mcs-7", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "mcs-6", 0 ],
									"destination": [ "mcs-7", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "mcs-7", 0 ],
									"destination": [ "mcs-8", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "mcs-7", 1 ],
									"destination": [ "mcs-10", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "mcs-8", 0 ],
									"destination": [ "mcs-9", 0 ]
								}
							},
							{
								"patchline": {
									"source": [ "mcs-8", 1 ],
									"destination": [ "mcs-9", 1 ]
								}
							}
						]
					}
				}
			}
		],
		"lines": [
			{
				"patchline": {
					"source": [ "obj-4", 0 ],
					"destination": [ "obj-17", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-5", 0 ],
					"destination": [ "obj-17", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-7", 0 ],
					"destination": [ "obj-17", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-8", 0 ],
					"destination": [ "obj-17", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-9", 0 ],
					"destination": [ "obj-17", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-10", 0 ],
					"destination": [ "obj-17", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-11", 0 ],
					"destination": [ "obj-17", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-12", 0 ],
					"destination": [ "obj-17", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-13", 0 ],
					"destination": [ "obj-17", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-14", 0 ],
					"destination": [ "obj-17", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-15", 0 ],
					"destination": [ "obj-17", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-16", 0 ],
					"destination": [ "obj-17", 1 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-17", 2 ],
					"destination": [ "obj-18", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-17", 2 ],
					"destination": [ "obj-20", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-20", 0 ],
					"destination": [ "obj-21", 1 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-20", 1 ],
					"destination": [ "obj-22", 1 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-17", 2 ],
					"destination": [ "obj-44", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-44", 0 ],
					"destination": [ "obj-45", 1 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-17", 0 ],
					"destination": [ "obj-19", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-17", 1 ],
					"destination": [ "obj-19", 1 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-34", 0 ],
					"destination": [ "obj-39", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-35", 0 ],
					"destination": [ "obj-39", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-36", 0 ],
					"destination": [ "obj-39", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-38", 0 ],
					"destination": [ "obj-39", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-39", 2 ],
					"destination": [ "obj-40", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-39", 0 ],
					"destination": [ "obj-41", 0 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-39", 1 ],
					"destination": [ "obj-41", 1 ]
				}
			},
			{
				"patchline": {
					"source": [ "obj-43", 0 ],
					"destination": [ "obj-17", 0 ]
				}
			}
		]
	}
}
