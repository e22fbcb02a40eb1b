* The supercell at 2 h: reflectivity (dBZ) shaded on the 1.25 km level (the model level
* nearest 1 km), 2-5 km updraft helicity (m2/s2) contoured at 50 and 150, in the moving domain,
* x and y to the same scale; written to dbz_uh_2h.png
'open ko5_s.ctl'
'set t 9' ; 'set lev 1.25' ; 'set mpdraw off' ; 'set mproj off'
'set xlab %g' ; 'set ylab %g'
'set parea 2.2 8.7 1.2 7.7'
'set gxout shaded' ; 'set clevs 10 20 30 40 50 60'
'set ccols 0 5 3 7 8 2 6'
'd dbz'
'run colourbar.gs right'
'set gxout contour' ; 'set clevs 50 150' ; 'set ccolor 1' ; 'set cthick 6' ; 'set clab on'
'd uh'
'draw title dBZ at 1.25 km, 2-5 km updraft helicity (m2/s2), 2 h'
'draw xlab x (km)' ; 'draw ylab y (km)'
'printim dbz_uh_2h.png white x1100 y850'
'quit'
