package bbagent;

import static net.bytebuddy.matcher.ElementMatchers.nameStartsWith;
import static net.bytebuddy.matcher.ElementMatchers.named;

import java.lang.instrument.Instrumentation;

import net.bytebuddy.agent.builder.AgentBuilder;
import net.bytebuddy.asm.Advice;

/**
 * A Byte Buddy agent: advice on text() of the classes of package bbapp,
 * retransforming those loaded before it (it loads bbapp.Early itself first).
 */
public class Agent {
    public static void premain(String args, Instrumentation inst) throws Exception {
        Class.forName("bbapp.Early", false, ClassLoader.getSystemClassLoader());
        new AgentBuilder.Default()
                .disableClassFormatChanges()
                .with(AgentBuilder.RedefinitionStrategy.RETRANSFORMATION)
                .type(nameStartsWith("bbapp."))
                .transform((builder, type, loader, module, domain) ->
                        builder.visit(Advice.to(TextAdvice.class).on(named("text"))))
                .installOn(inst);
    }

    /** Appends " advised" to what text() answers. */
    public static class TextAdvice {
        @Advice.OnMethodExit
        static void exit(@Advice.Return(readOnly = false) String answer) {
            answer = answer + " advised";
        }
    }
}
