* The dry warm bubble at 900 s: theta' (K) in the x-z section through the bubble (row 25,
* y = 49 km), middle 60 km of the 100 km domain, shaded and contoured from 0.25 K up (the
* weak negative theta' around it, above -0.15 K, left out); written to thpert_xz.png
'open ko5_s.ctl'
'set y 25' ; 'set lon 20 80' ; 'set lev 0 10' ; 'set t 6'
'set xlab %g' ; 'set ylab %g'
'set parea 1.2 10.5 2.1 7.8'
levs = '0.25 0.5 1 1.5 2 3 4 5'
'set gxout shaded' ; 'set clevs 'levs ; 'set ccols 0 14 4 11 5 13 10 7 2'
'd thpert'
'run colourbar.gs'
'set gxout contour' ; 'set clevs 'levs ; 'set ccolor 1' ; 'set clab masked'
'd thpert'
'draw title theta perturbation (K) at 900 s, y = 49 km'
'draw xlab x (km)' ; 'draw ylab z (km)'
'printim thpert_xz.png white x1000 y700'
'quit'
