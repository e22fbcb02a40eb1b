* Flow over the hill at 3600 s: w (m/s) in the x-z section on flat heights (the interpolated
* file), shaded over the whole range of the field (beyond +-2.5 the end colours) with labelled
* contours, lowest 12 km (the damping layer above left out); written to w_xz_3600s.png
'open ko5_i.ctl'
'set y 1' ; 'set lon -10 10' ; 'set lev 0 12' ; 'set t 3'
'set xlab %g' ; 'set ylab %g'
'set parea 1 10.5 2.1 7.8'
* blue (down) to red (up), white within +-0.1 m/s
'set rgb 20 5 48 97' ; 'set rgb 21 33 102 172' ; 'set rgb 22 67 147 195'
'set rgb 23 109 172 210' ; 'set rgb 24 146 197 222' ; 'set rgb 25 189 215 231'
'set rgb 26 222 235 247'
'set rgb 27 254 229 217' ; 'set rgb 28 252 187 161' ; 'set rgb 29 252 146 114'
'set rgb 30 251 106 74' ; 'set rgb 31 239 59 44' ; 'set rgb 32 203 24 29'
'set rgb 33 127 0 13'
levs = '-2.5 -2 -1.5 -1 -0.5 -0.25 -0.1 0.1 0.25 0.5 1 1.5 2 2.5'
'set gxout shaded' ; 'set clevs 'levs
'set ccols 20 21 22 23 24 25 26 0 27 28 29 30 31 32 33'
'd winterp'
'run colourbar.gs'
'set gxout contour' ; 'set clevs -2.5 -2 -1.5 -1 -0.5 -0.25 0.25 0.5 1 1.5 2 2.5'
'set ccolor 1' ; 'set clab masked' ; 'set clopts 1 3 0.1'
'd winterp'
'draw title w (m/s) over the hill, 3600 s'
'draw xlab x (km)' ; 'draw ylab z (km)'
'printim w_xz_3600s.png white x1000 y600'
'quit'
