* Colour bar of the last shaded display, labelled at the boundaries between its colours:
* 'run colourbar.gs' draws it under the plot (below the x-axis title), 'run colourbar.gs right'
* beside it. scripts/run copies it into every run folder with the case's plot.gs.
function main(args)
  where = subwrd(args, 1)
  'q shades'
  shades = result
  line = sublin(shades, 1)
  n = subwrd(line, 5)
  if (n = '')
    say 'colourbar.gs: the last display has no shading'
    return
  endif
  'q gxinfo'
  line = sublin(result, 3)
  xl = subwrd(line, 4) ; xr = subwrd(line, 6)
  line = sublin(result, 4)
  yb = subwrd(line, 4) ; yt = subwrd(line, 6)
  'set strsiz 0.11'
  if (where = 'right')
    x1 = xr + 0.25 ; x2 = x1 + 0.2 ; xs = x2 + 0.07
    h = (yt - yb) / n
    'set string 1 l 3'
  else
    y2 = yb - 0.8 ; y1 = y2 - 0.17 ; ys = y1 - 0.06
    w = (xr - xl) / n
    'set string 1 tc 3'
  endif
  i = 1
  while (i <= n)
    line = sublin(shades, i + 1)
    col = subwrd(line, 1)
    if (where = 'right')
      y1 = yb + (i - 1) * h ; y2 = y1 + h
    else
      x1 = xl + (i - 1) * w ; x2 = x1 + w
    endif
    'set line 'col
    'draw recf 'x1' 'y1' 'x2' 'y2
    'set line 1 1 1'
    'draw rec 'x1' 'y1' 'x2' 'y2
    if (i < n)
      val = subwrd(line, 3)
      if (where = 'right')
        'draw string 'xs' 'y2' 'val
      else
        'draw string 'x2' 'ys' 'val
      endif
    endif
    i = i + 1
  endwhile
return
