# The scans of chansweep against the virtual DVB adapter (vidtv), through the linux_dvb driver
# with the real clock, run by run-scans.sh in one boot of the test VM (busybox sh, in /out). Each
# scan leaves NAME.out (standard output), NAME.log (standard error), NAME.status and NAME.ms (its
# duration) in /out, the export program's scan also its JSON and XMLTV; check-scans.sh judges
# them on the host. The tuner configuration is /fconfig/dvb_hardware_config.txt in the image,
# "hardware_id.0 = linux_dvb"; /regions/atsc is a parameter-line file of an ATSC and a J.83B
# transponder, which vidtv does not receive.

uptime_ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }

scan() {  # NAME ARGUMENT...
  name=$1
  shift
  start=$(uptime_ms)
  status=0
  chansweep "$@" >"$name.out" 2>"$name.log" </dev/null || status=$?
  echo "$status" >"$name.status"
  echo $(($(uptime_ms) - start)) >"$name.ms"
  echo "scan $name: status $status after $(cat "$name.ms") ms"
}

universal() {  # NAME TRANSPONDER_ATTRIBUTES: a satellite transponder element through a universal LNB
  scan "$1" linux_dvb UNIVERSAL "<transponder $2/>"
}

[ -c /dev/dvb/adapter0/frontend0 ] || { echo "no /dev/dvb/adapter0/frontend0: vidtv did not come up"; exit 1; }

scan dvbt_url linux_dvb 'dvb:///x:474000000:T:BW_8:1:2:3:.ts'
scan dvbt2_url linux_dvb 'dvb:///x:474000000:T2:0:BW_8:1:2:3:.ts'
scan dvbc_url linux_dvb 'dvb:///x:474000000:C:BW_8:QAM_256:6900000:1:2:3:.ts'
universal dvbs_low_band 'frequency="11362000" symbol_rate="27500000" polarization="V" fec_inner="3/4" system="S" modulation="QPSK"'
universal dvbs2_high_band 'frequency="12000000" symbol_rate="27500000" polarization="H" fec_inner="3/4" system="S2" modulation="8PSK"'
scan no_lock linux_dvb 'dvb:///x:482000000:T:BW_8:1:2:3:.ts'
scan atsc_region linux_dvb /regions/atsc
scan cable_range linux_dvb --range 466000 490000 BW_8 6900
scan cable_range_automatic_rate linux_dvb --range 474000 474000 BW_8
scan preset linux_dvb -preset

touch /tmp/print_signal_info
scan signal_info linux_dvb 'dvb:///x:474000000:T:BW_8:1:2:3:.ts'
rm -f /tmp/print_signal_info
cp /tmp/signal_info.txt signal_info.txt 2>/dev/null || true

# The export program's JSON and XMLTV of the DVB-T scan carry vidtv's EIT event ("Ludwig van
# Beethoven: Für Elise"); skipped when the build has no chansweep-export.
if [ -x /bin/chansweep-export ]; then
  start=$(uptime_ms)
  status=0
  chansweep-export --json export_eit.json --xmltv export_eit.xml --log export_eit.log -- \
    linux_dvb 'dvb:///x:474000000:T:BW_8:1:2:3:.ts' >export_eit.out 2>export_eit.err </dev/null || status=$?
  echo "$status" >export_eit.status
  echo $(($(uptime_ms) - start)) >export_eit.ms
  echo "export export_eit: status $status after $(cat export_eit.ms) ms"
else
  echo "chansweep-export is not built" >export_eit.skipped
fi
