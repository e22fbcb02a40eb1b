* The inertia-gravity wave at 3000 s: theta' (K) along the 5 km level (the mean of the levels
* at 4.5 and 5.5 km), written to thpert_5km_3000s.png
'open ko5_s.ctl'
'set y 1' ; 'set lev 4.5' ; 'set t 3'
'set xlab %g'
'set vrange -0.0015 0.003'
'set cmark 0' ; 'set ccolor 1'
'd (thpert(lev=4.5) + thpert(lev=5.5))/2'
'draw title theta perturbation (K) at 5 km, 3000 s'
'draw xlab x (km)' ; "draw ylab theta' (K)"
'printim thpert_5km_3000s.png white x1000 y500'
'quit'
