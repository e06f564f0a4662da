" Kelvor model files: comments are written between [ and ], and nest.
if exists("b:did_ftplugin")
  finish
endif
let b:did_ftplugin = 1
setlocal commentstring=[\ %s\ ]
setlocal matchpairs+=[:]
setlocal iskeyword=@,48-57,_
let b:undo_ftplugin = "setlocal commentstring< matchpairs< iskeyword<"
