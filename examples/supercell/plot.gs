* The supercell at 2 h: reflectivity (dBZ) at 1 km shaded, updraft helicity (m2/s2, 2-5 km)
* contoured at 50 and 150, in the moving domain; written to dbz_uh_2h.png
'open ko5_s.ctl'
'set t 9' ; 'set lev 1' ; 'set mpdraw off'
'set xlab %g' ; 'set ylab %g'
'set gxout shaded' ; 'set clevs 10 20 30 40 50 60'
'set ccols 0 5 3 7 8 2 6'
'd dbz'
'set gxout contour' ; 'set clevs 50 150' ; 'set ccolor 1' ; 'set cthick 6' ; 'set clab on'
'd uh'
'draw title dBZ at 1 km and updraft helicity, 2 h'
'draw xlab x (km)' ; 'draw ylab y (km)'
'printim dbz_uh_2h.png white x900 y800'
'quit'
