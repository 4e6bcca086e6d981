# jd at the start of an interactive fish: installed in fish's vendor_conf.d beside
# vendor_functions.d/jd.fish. fish would load jd.fish only at the first call of jd, and so
# the record of the directories entered and jd's completion would wait for it; loading it
# here sets them up at once.
status is-interactive; and functions -q jd
